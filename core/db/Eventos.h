#pragma once
// Waits for one Firebird event (POST_EVENT) on a connection and a thread of
// its own, so that a slow or failed registration never touches the
// connection that does the real work.
//
// How the client library behaves, and what this class makes of it:
//  - the first callback after a registration comes at once, with no post
//    behind it, and posts committed before a registration are never
//    delivered: both are reported as Ready, "read now";
//  - a registration fires once: it is renewed before Posted is reported,
//    so a post that lands while the owner reads is not missed;
//  - when the server dies the callback comes with no data: Lost is
//    reported, and the listener connects and registers again by itself
//    (then Ready again);
//  - when the server cannot open the event channel (its port is taken, by
//    another client's registration at the same moment or by another
//    program, or blocked), the registration fails and the connection it
//    was made on is dead: Failed is reported with the reason, and it is
//    tried again soon (three times), then every retryMs.
// The notifications run on the listener's thread and must only hand over
// (set a flag, wake someone).
#include "Firebird.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace velurin::db {

class EventListener
{
public:
    enum class Kind { Ready, Posted, Lost, Failed };
    using Notify = std::function<void(Kind kind, const QString &error)>;

    // params and databaseName as for Database; eventName exactly as the
    // server posts it (in the connection's character set). A second name,
    // when given, is waited for too (Posted does not tell which came).
    EventListener(QStringList params, QString databaseName, QByteArray eventName, Notify notify,
                  QByteArray secondName = {});
    ~EventListener();
    EventListener(const EventListener &) = delete;
    EventListener &operator=(const EventListener &) = delete;

    // Pause before a new attempt once quick retries have failed.
    int retryMs = 5000;

    void start();
    // Cancels the registration and closes the connection. Waits at most
    // `waitMs` for the thread; one still blocked in the client library then
    // finishes by itself, and notifies nobody.
    void stop(int waitMs = 1000);

    struct State;   // shared with the thread, which may outlive this object

private:
    std::shared_ptr<State> m_state;
};

} // namespace velurin::db
