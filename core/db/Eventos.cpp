/*
 * Keeps a background thread with its own database connection registered for one or two named
 * server events. Through the notify callback it reports Ready on the first callback after
 * registering, Posted on later ones, and Lost or Failed with an error. It reconnects after a pause
 * whenever the registration ends. Owner and thread share the State through a shared_ptr, so a
 * detached thread can outlive its EventListener. The client library's callback only copies the
 * result buffer and wakes the thread, which counts, re-registers and notifies.
 */
#include "Eventos.h"

#include <ibase.h>

#include <QRandomGenerator>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velurin::db {

// The fields above the mutex are set before the thread starts; the ones from the mutex on are read
// and written only under it.
struct EventListener::State
{
    QStringList params;
    QString databaseName;
    QByteArray eventName;
    QByteArray secondName;
    Notify notify;
    int retryMs = 5000;

    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    bool finished = false;
    // This lets stop abort a hanging connection. It points at the Database on listen's stack and
    // is cleared before that object is destroyed.
    Database *db = nullptr;         // the connection while the thread has one

    // What the client library's callback left.
    bool fired = false;
    unsigned short length = 0;
    std::vector<ISC_UCHAR> updated;

    std::thread thread;
};

namespace {

// Runs on the client library's event thread: copy and wake, nothing else.
void callback(void *arg, ISC_USHORT length, const ISC_UCHAR *updated)
{
    auto *st = static_cast<EventListener::State *>(arg);
    std::lock_guard<std::mutex> lock(st->lock);
    // A zero length, or no buffer, means the connection went away; listen reports that as Lost.
    st->length = updated ? length : 0;
    if (updated && length)
        st->updated.assign(updated, updated + length);
    st->fired = true;
    st->wake.notify_all();
}

} // namespace

// The thread's body. `st` stays alive as long as the thread runs.
static void listen(const std::shared_ptr<EventListener::State> &st)
{
    using Kind = EventListener::Kind;
    // Copies notify under the lock and calls it outside, so the callback never runs with the lock
    // held; once stopping is set, nothing more is reported.
    auto say = [&st](Kind kind, const QString &error) {
        EventListener::Notify n;
        {
            std::lock_guard<std::mutex> lock(st->lock);
            if (st->stopping)
                return;
            n = st->notify;
        }
        if (n)
            n(kind, error);
    };
    auto stopping = [&st] {
        std::lock_guard<std::mutex> lock(st->lock);
        return st->stopping;
    };

    int tentativas = 0;
    while (!stopping()) {
        Database db;
        db.params = st->params;
        db.databaseName = st->databaseName;
        // Bounds each client call so that a stalled server cannot block the loop indefinitely.
        db.operationTimeoutMs = 10000;
        {
            std::lock_guard<std::mutex> lock(st->lock);
            st->db = &db;
            st->fired = false;
        }
        ISC_UCHAR *events = nullptr;
        ISC_UCHAR *results = nullptr;
        long length = 0;
        ISC_LONG id = 0;
        bool registered = false;
        auto queue = [&] {
            Operation op(&db);
            ISC_STATUS_ARRAY status;
            isc_que_events(status, db.handle(), &id, short(length), events, callback, st.get());
            db.check(status);
        };
        try {
            db.connect();
            // The block holds one or two names; its length sizes both the copy of results and the
            // count call.
            length = st->secondName.isEmpty()
                         ? isc_event_block(&events, &results, 1, st->eventName.constData())
                         : isc_event_block(&events, &results, 2, st->eventName.constData(),
                                           st->secondName.constData());
            queue();
            registered = true;
            bool first = true;
            for (;;) {
                std::unique_lock<std::mutex> lock(st->lock);
                st->wake.wait(lock, [&] { return st->fired || st->stopping; });
                if (st->stopping)
                    break;
                const unsigned short n = st->length;
                if (n)
                    std::copy(st->updated.begin(), st->updated.begin() + std::min<long>(n, length), results);
                st->fired = false;
                lock.unlock();
                if (n == 0) {
                    say(Kind::Lost, QStringLiteral("Connection lost"));
                    break;
                }
                // isc_event_counts also moves the new counts into the event block, so the renewed
                // registration waits only for later posts.
                ISC_ULONG counts[15] = {};   // one or two names; the client fills at most 15
                isc_event_counts(counts, short(length), events, results);
                // Renewed before anyone reads, so nothing posted meanwhile is lost.
                queue();
                say(first ? Kind::Ready : Kind::Posted, {});
                first = false;
            }
        } catch (const Error &e) {
            // A failure before registration completed (connecting or queueing) is Failed; one
            // after it is Lost.
            say(registered ? Kind::Lost : Kind::Failed, e.message());
        }
        {
            std::lock_guard<std::mutex> lock(st->lock);
            st->db = nullptr;
        }
        // The cancel is skipped when the connection is already gone, since it could not reach the
        // server.
        if (registered && db.connected() && !db.lost()) {
            Operation op(&db);
            ISC_STATUS_ARRAY status;
            isc_cancel_events(status, db.handle(), &id);
        }
        try {
            // Errors on close are ignored because the loop reconnects anyway.
            db.close();
        } catch (const Error &) {
        }
        if (events)
            isc_free(reinterpret_cast<ISC_SCHAR *>(events));
        if (results)
            isc_free(reinterpret_cast<ISC_SCHAR *>(results));

        // The server opens the event channel on one fixed port, one client
        // at a time: a registration that met another's is soon tried again,
        // at a random moment; one that keeps failing, every retryMs.
        const int pausa = registered || tentativas++ < 3 ? QRandomGenerator::global()->bounded(200, 1200) : st->retryMs;
        // For example, the first three failed registrations in a row wait 200..1199 ms, and the
        // fourth and later wait retryMs (5000 by default); one success resets the count.
        if (registered)
            tentativas = 0;
        std::unique_lock<std::mutex> lock(st->lock);
        // The pause ends early when stop is requested.
        st->wake.wait_for(lock, std::chrono::milliseconds(pausa), [&] { return st->stopping; });
    }
    std::lock_guard<std::mutex> lock(st->lock);
    // This is the signal stop waits for before it joins.
    st->finished = true;
    st->wake.notify_all();
}

EventListener::EventListener(QStringList params, QString databaseName, QByteArray eventName, Notify notify,
                             QByteArray secondName)
    : m_state(std::make_shared<State>())
{
    m_state->params = std::move(params);
    m_state->databaseName = std::move(databaseName);
    m_state->eventName = std::move(eventName);
    m_state->secondName = std::move(secondName);
    m_state->notify = std::move(notify);
}

EventListener::~EventListener()
{
    // The destructor allows the thread one second in all.
    stop(1000);
}

void EventListener::start()
{
    // A second start does nothing while the thread exists.
    if (m_state->thread.joinable())
        return;
    // retryMs is read only here, so changing it after start has no effect.
    m_state->retryMs = retryMs;
    std::shared_ptr<State> st = m_state;
    m_state->thread = std::thread([st] { listen(st); });
}

void EventListener::stop(int waitMs)
{
    State &st = *m_state;
    if (!st.thread.joinable())
        return;
    std::unique_lock<std::mutex> lock(st.lock);
    st.stopping = true;
    // Any later say finds stopping set and reports nothing.
    st.notify = nullptr;
    st.wake.notify_all();
    // A clean end first (cancel, detach); a connection that hangs is cut.
    const auto half = std::chrono::milliseconds(std::max(1, waitMs / 2));
    // For example, waitMs 1000 gives 500 ms for a clean end, then aborts the connection and waits
    // 500 ms more; waitMs 0 still waits 1 ms each time.
    if (!st.wake.wait_for(lock, half, [&] { return st.finished; })) {
        if (st.db)
            st.db->abort();
        st.wake.wait_for(lock, half, [&] { return st.finished; });
    }
    const bool finished = st.finished;
    lock.unlock();
    // An unfinished thread is detached; its lambda's shared_ptr keeps the State alive until it
    // returns.
    if (finished)
        st.thread.join();
    else
        st.thread.detach();     // it holds the state and ends by itself
}

} // namespace velurin::db
