// Writes Velurin's six sound cues as small 16-bit mono WAV files into the
// folder given on the command line. Each cue is a few short tones with a
// soft attack and release, so they sound distinct and never click.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Samples per second; the WAV header below also derives its byte rate from it, at two bytes per
// mono sample.
constexpr int kRate = 22050;

struct Tone {
    double hz;       // 0 is a rest
    double seconds;
};

void appendTone(std::vector<int16_t> &pcm, const Tone &t)
{
    const int n = int(t.seconds * kRate);
    // Fade length: 5 ms (110 samples), or a quarter of the tone when shorter; a 0.03 s tone has
    // 661 samples, so 165 against 110 gives 110.
    const int ramp = std::min(n / 4, kRate / 200);
    for (int i = 0; i < n; ++i) {
        double env = 1.0;
        // Linear fade in over the first ramp samples and out over the last, so every tone starts
        // and ends near zero.
        if (i < ramp) env = double(i) / ramp;
        else if (i > n - ramp) env = double(n - i) / ramp;
        // Fundamental plus its octave at quarter strength; their sum never exceeds 1.25 in
        // magnitude, so dividing by 1.25 keeps the peak at 0.45 of int16 full scale.
        const double s = t.hz > 0 ? std::sin(2 * M_PI * t.hz * i / kRate)
                                      + 0.25 * std::sin(4 * M_PI * t.hz * i / kRate)
                                  : 0.0;
        pcm.push_back(int16_t(s * env * 0.45 * 32767 / 1.25));
    }
}

// Both helpers write little-endian, as WAV requires.
void put32(FILE *f, uint32_t v) { for (int i = 0; i < 4; ++i) std::fputc(int(v >> (8 * i)) & 0xff, f); }
void put16(FILE *f, uint16_t v) { std::fputc(v & 0xff, f); std::fputc(v >> 8, f); }

bool writeWav(const std::string &path, const std::vector<Tone> &tones)
{
    std::vector<int16_t> pcm;
    for (const Tone &t : tones) appendTone(pcm, t);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t bytes = uint32_t(pcm.size() * 2);
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the samples.
    std::fwrite("RIFF", 1, 4, f); put32(f, 36 + bytes); std::fwrite("WAVE", 1, 4, f);
    // Chunk length 16, format 1 (PCM), one channel.
    std::fwrite("fmt ", 1, 4, f); put32(f, 16); put16(f, 1); put16(f, 1);
    put32(f, kRate); put32(f, kRate * 2); put16(f, 2); put16(f, 16);
    std::fwrite("data", 1, 4, f); put32(f, bytes);
    for (int16_t s : pcm) put16(f, uint16_t(s));
    // fclose can still fail flushing buffered data, so its result decides success.
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const struct { const char *name; std::vector<Tone> tones; } cues[] = {
        {"Error.wav", {{330, 0.12}, {0, 0.04}, {247, 0.22}}},
        {"OK.wav", {{880, 0.08}, {1175, 0.12}}},
        {"Aviso.wav", {{988, 0.1}, {0, 0.05}, {988, 0.1}, {0, 0.05}, {1319, 0.2}}},
        {"Type.wav", {{1760, 0.03}}},
        {"Whistle.wav", {{1568, 0.1}, {2093, 0.18}}},
        {"ErrorCupom.wav", {{220, 0.18}, {0, 0.05}, {220, 0.18}}},
    };
    for (const auto &c : cues) {
        // Stops at the first file that fails; files already written stay.
        if (!writeWav(dir + c.name, c.tones)) {
            std::perror((dir + c.name).c_str());
            return 1;
        }
    }
    return 0;
}
