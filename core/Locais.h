#pragma once
// Where Velurin's files live.
//
// A portable copy (a Global.ini beside the executable, as every existing
// installation has) keeps its configuration, defaults, sound cues and
// conversation histories in the program's folder, with the file names they
// always had. An installed program follows the freedesktop conventions:
// configuration from /etc/velurin/Global.ini overridden key by key by
// $XDG_CONFIG_HOME/velurin/Global.ini (~/.config/velurin), defaults and
// sound cues from the installed share folder (../share/velurin from the
// executable's folder), histories in $XDG_DATA_HOME/velurin
// (~/.local/share/velurin).
//
// Files that belong to the user and not to an installation (the outgoing
// queue, window places, the remembered login name) always follow the
// conventions, portable or not.
// Folders Velurin creates for the user are readable by the user only.
#include <QString>
#include <QStringList>

namespace velurin {

// True when the program's folder holds a Global.ini.
bool Portatil();

// The Global.ini files read, in order: a key of a later file overrides the
// same key of an earlier one. Files that do not exist are listed too (they
// give no key).
QStringList ArquivosConfiguracao();

// A key of section "Global" as the configuration files give it; `padrao`
// when none does. Section and key names match without regard to case; a
// key present with an empty value counts as given.
QString LerConfiguracao(const QString &chave, const QString &padrao = {});

// The defaults file (Defaults.ini): the database account and the values of
// a development machine.
QString ArquivoPadroes();

// Folder of the sound cues, ending with '/'.
QString PastaSons();

// Folder of the conversation histories, ending with '/'. Created (user
// only) when it does not exist yet.
QString PastaHistoricos();

// The user's data folder for Velurin ($XDG_DATA_HOME/velurin, by default
// ~/.local/share/velurin), ending with '/'; created with mode 0700.
QString PastaDados();

// The user's configuration folder for Velurin ($XDG_CONFIG_HOME/velurin,
// by default ~/.config/velurin), ending with '/'; not created here.
QString PastaConfiguracaoUsuario();

// The texts that edit boxes remember (the login dialog's last name):
// lembrados.ini in the user's configuration folder. Earlier versions kept
// them in $XDG_CONFIG_HOME/malvok/registro.ini (ArquivoLembradosAntigo);
// TSaveEdit moves what it finds there.
QString ArquivoLembrados();
QString ArquivoLembradosAntigo();

// Creates the folder and any missing parent with mode 0700, as the XDG base
// directory rules ask; folders that exist keep their mode. Returns `pasta`.
QString CriarPastaPrivada(const QString &pasta);

// Start with the desktop session: $XDG_CONFIG_HOME/autostart/velurin.desktop
// (~/.config/autostart). Active when that file exists and is not marked
// Hidden=true (how desktops turn an entry off).
QString ArquivoAutoinicio();
bool AutoinicioAtivo();
// Writes (starting this executable) or removes the autostart entry; false
// with the reason in *erro, the entry then unchanged.
bool DefinirAutoinicio(bool ativo, QString *erro = nullptr);
// The text of the autostart entry that starts `programa` (its path quoted
// as the freedesktop desktop entry format asks); empty when the path holds a
// control character, which an entry cannot carry.
QString EntradaAutoinicio(const QString &programa);

// Which files are read and written, in order, one per line (for
// velurin-peer --onde and the README). Creates nothing.
QString DescreverLocais();

// The connection's text for a configuration that names no database:
// "Base de dados inválida!", then the files where the key Database was
// looked for (ArquivosConfiguracao(), in order, one per line), each with
// what it gives: missing file, no such key, an empty value or the value.
QString TextoSemBaseDados();

// Seams for tests: the program's folder (instead of the executable's) and
// the system configuration folder (instead of /etc/velurin/). An empty
// text restores the real one.
void DefinirPastaPrograma(const QString &pasta);
void DefinirPastaSistema(const QString &pasta);

} // namespace velurin
