/*
 * Wraps the Firebird client library's C API in Database, Transaction, Query and Field, plus a
 * process-wide watchdog and a shutdown hook. A Query picks its transaction (its own or the
 * database's default) and connects and starts it on demand. It prepares its text once, with :name
 * markers turned into ?, binds Param values by marker order, and decodes each fetched row into
 * QVariants that Field reads. Most calls that wait on the server run inside an Operation, which
 * registers a deadline with the watchdog; when the deadline passes, the watchdog aborts the
 * connection. The failure then comes back through check() and fail() as an Error whose codes mark
 * the connection as lost, after which Database and Transaction only drop their handles.
 */
#include "Firebird.h"

#include "../Win1252.h"

#include <ibase.h>

#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace velurin::db {
namespace {

// Character set ids as they appear in the low byte of an XSQLVAR's sqlsubtype, and as sent with
// UTF-8 input text.
constexpr short kCharsetUtf8 = 4;
constexpr short kCharsetOctets = 1;

// One piece of a status vector. The server's own texts (an exception's
// message, a name) come in the connection's character set, WIN1252; the
// client library's and the file system's are UTF-8. Text in WIN1252 with
// any letter beyond ASCII is almost never valid UTF-8.
QString decodeMessage(const char *text)
{
    // A stateless strict UTF-8 decoder flags any invalid sequence. Only then is the text read as
    // WIN1252, so plain ASCII comes out the same either way.
    const QByteArrayView bytes(text, qsizetype(std::strlen(text)));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (!utf8.hasError())
        return decoded;
    return win1252::decode(bytes);
}

// The status vector as one text, and its error codes.
Error errorFrom(const ISC_STATUS *status)
{
    // Walks the vector's (type, value) pairs and collects every isc_arg_gds code for Error::has. A
    // cstring argument takes two slots (length, pointer), so it costs one extra step.
    std::vector<long> codes;
    for (const ISC_STATUS *p = status; *p != isc_arg_end;) {
        const ISC_STATUS type = *p++;
        if (type == isc_arg_gds)
            codes.push_back(long(*p));
        if (type == isc_arg_cstring)
            ++p;            // length, then the pointer
        ++p;
    }
    QStringList parts;
    // fb_interpret moves cursor through the same vector, one message per call, until it returns 0.
    // Each message is decoded and joined with " - ".
    const ISC_STATUS *cursor = status;
    char buffer[1024];
    while (fb_interpret(buffer, sizeof buffer, &cursor) > 0)
        parts << decodeMessage(buffer);
    return Error(parts.join(QStringLiteral(" - ")), std::move(codes));
}

XSQLDA *allocSqlda(int n)
{
    // calloc zeroes every XSQLVAR, so sqldata and sqlind start null. The caller owns the block and
    // must free it with std::free, as Statement's destructor does. sqln is the number of slots;
    // the server fills sqld with the real column count.
    auto *d = static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(n)));
    d->version = SQLDA_VERSION1;
    d->sqln = short(n);
    return d;
}

ISC_DATE toIscDate(QDate d) { return ISC_DATE(d.toJulianDay() - 2400001); }
QDate fromIscDate(ISC_DATE d) { return QDate::fromJulianDay(qint64(d) + 2400001); }
// ISC_TIME counts tenths of a millisecond. 12:00:00 is 43,200,000 ms, stored as 432,000,000;
// reading divides by 10 and drops the remainder.
ISC_TIME toIscTime(QTime t) { return ISC_TIME(t.msecsSinceStartOfDay()) * 10; }
QTime fromIscTime(ISC_TIME t) { return QTime::fromMSecsSinceStartOfDay(int(t / 10)); }
// A time alone reads as a time on day zero, 30 December 1899.
const QDate kDayZero(1899, 12, 30);

} // namespace

// The message is kept as a QString for display and as a std::string for what().
Error::Error(const QString &message, std::vector<long> codes)
    : std::runtime_error(message.toStdString()), m_message(message), m_codes(std::move(codes))
{
}

bool Error::has(long code) const
{
    return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
}

// Groups the codes for a write that met another transaction's lock: at once, after waiting, by
// deadlock, or by timeout.
bool Error::isUpdateConflict() const
{
    return has(isc_update_conflict) || has(isc_deadlock) || has(isc_lock_conflict) || has(isc_lock_timeout);
}

// Any of these codes means the attachment cannot be used again. fail() sets m_lost from this test,
// and close() then stops calling the server.
bool Error::isConnectionLost() const
{
    for (const long code : {isc_network_error, isc_net_read_err, isc_net_write_err, isc_net_connect_err,
                            isc_lost_db_connection, isc_att_shutdown, isc_shutdown, isc_bad_db_handle})
        if (has(code))
            return true;
    return false;
}

// The server refused the value itself: a character the column's set cannot hold, or a string too
// long for it.
bool Error::isValueRefused() const
{
    return has(isc_transliteration_failed) || has(isc_string_truncation);
}

// ------------------------------------------------------------- watchdog

// Operations that wait for the server, each with its deadline. One thread
// for the whole process looks at them every 50 ms and aborts the
// connection of an operation whose deadline has passed.
namespace {

class Watchdog
{
public:
    // Created by the first Operation that has a timeout, which installs onExpired before its first
    // add.
    static Watchdog &instance()
    {
        static Watchdog *w = new Watchdog;     // never destroyed: its thread outlives statics
        return *w;
    }

    // notify_all wakes the thread even when it sits in an untimed wait on an empty list, so the
    // new deadline is checked within about 50 ms.
    void add(Database *db, std::chrono::steady_clock::time_point deadline)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ops.push_back({db, deadline});
        m_wake.notify_all();
    }
    // Entries are matched by database only. When one database has several, the first one found is
    // erased; if none is left (it already expired), nothing happens.
    void remove(Database *db)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = std::find_if(m_ops.begin(), m_ops.end(), [db](const Entry &e) { return e.db == db; });
        if (it != m_ops.end())
            m_ops.erase(it);
    }
    // Called with m_lock held by the watchdog thread.
    std::function<void(Database *)> onExpired;

private:
    struct Entry
    {
        Database *db;
        std::chrono::steady_clock::time_point deadline;
    };
    Watchdog()
    {
        std::thread([this] { run(); }).detach();
    }
    void run()
    {
        // The lock is held except while waiting. onExpired runs under it and so must not call add
        // or remove, since the mutex is not recursive.
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            // With nothing to watch, it sleeps until add; otherwise it wakes every 50 ms, so an
            // abort comes up to about 50 ms after the deadline.
            if (m_ops.empty())
                m_wake.wait(lock);
            else
                m_wake.wait_for(lock, std::chrono::milliseconds(50));
            const auto now = std::chrono::steady_clock::now();
            for (auto it = m_ops.begin(); it != m_ops.end();) {
                if (it->deadline <= now) {
                    // Removed first: the operation's own end finds nothing.
                    Database *db = it->db;
                    // erase returns the following element, so the loop continues without skipping
                    // one.
                    it = m_ops.erase(it);
                    onExpired(db);
                } else {
                    ++it;
                }
            }
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<Entry> m_ops;
};

} // namespace

Operation::Operation(Database *db)
    : m_db(db)
{
    // Only databases with operationTimeoutMs > 0 are watched. With 0 or a null db, nothing is
    // registered and the destructor does not touch the watchdog. A timeout of 3000 puts the
    // deadline 3 s after construction, covering every server call until this Operation goes out of
    // scope.
    if (m_db && m_db->operationTimeoutMs > 0) {
        Watchdog &w = Watchdog::instance();
        static std::once_flag once;
        // Installed once per process, before the first add, so the watchdog thread never calls an
        // empty function. m_timedOut is set before abort(), so it is already true when the aborted
        // call's error reaches its caller.
        std::call_once(once, [&w] {
            w.onExpired = [](Database *expired) {
                expired->m_timedOut = true;
                expired->abort();
            };
        });
        w.add(m_db, std::chrono::steady_clock::now() + std::chrono::milliseconds(m_db->operationTimeoutMs));
        m_watched = true;
    }
}

Operation::~Operation()
{
    // If the deadline already fired, the entry is gone and remove finds nothing.
    if (m_watched)
        Watchdog::instance().remove(m_db);
}

// ---------------------------------------------------------------- Database

// An attach under way on a thread of its own, so that abort() need not wait
// for it: an attach that ends after its caller gave up detaches itself.
struct Database::Connecting
{
    std::mutex lock;
    std::condition_variable done;
    // finished is set by the attach thread once its result is stored. aborted is set by abort() to
    // release the waiting caller. abandoned is set by a caller that leaves first, telling the
    // thread to detach whatever handle it got.
    bool finished = false;
    bool abandoned = false;
    bool aborted = false;
    // The attach result, written by the thread only while the caller still waits for it.
    isc_db_handle handle = 0;
    std::optional<Error> error;
};

Database::Database() = default;

Database::~Database()
{
    // Errors from close are swallowed. Each query still registered gets a null database, so its
    // own cleanup never calls back into this object.
    try {
        close();
    } catch (const Error &) {
    }
    for (Query *q : m_queries)
        q->m_db = nullptr;
}

void Database::connect()
{
    // The attach itself runs on a detached thread. The caller waits on the shared Connecting until
    // that thread finishes or abort() releases it.
    if (connected())
        return;
    // Names, passwords and the file name go as UTF-8, and say so: a user
    // name with a letter beyond ASCII is refused otherwise.
    std::string dpb(1, char(isc_dpb_version1));
    dpb += char(isc_dpb_utf8_filename);
    dpb += char(0);
    // Each entry is tag, one length byte, value. The length byte caps a value at 255 bytes, so a
    // 300-byte password is sent as its first 255.
    auto add = [&dpb](char tag, const QByteArray &value) {
        dpb += tag;
        dpb += char(std::min<qsizetype>(value.size(), 255));
        dpb.append(value.constData(), std::min<qsizetype>(value.size(), 255));
    };
    // Lines are NAME=value. The name is trimmed and case-insensitive; the value is everything
    // after the first '=', untrimmed, so "password=a=b" sends "a=b". Unrecognized names are
    // ignored.
    for (const QString &line : params) {
        const QString name = line.section(u'=', 0, 0).trimmed().toUpper();
        const QByteArray value = line.section(u'=', 1).toUtf8();
        if (name == u"USER_NAME")
            add(isc_dpb_user_name, value);
        else if (name == u"PASSWORD")
            add(isc_dpb_password, value);
        else if (name == u"LC_CTYPE")
            add(isc_dpb_lc_ctype, value);
        else if (name == u"ROLE")
            add(isc_dpb_sql_role_name, value);
        else if (name == u"CONFIG")
            add(isc_dpb_config, value);
    }
    if (connectTimeoutSeconds > 0) {
        dpb += char(isc_dpb_connect_timeout);
        // Four bytes, low byte first: 30 seconds becomes 1E 00 00 00.
        dpb += char(4);
        for (int i = 0; i < 4; ++i)
            dpb += char((connectTimeoutSeconds >> (8 * i)) & 0xff);
    }
    const QByteArray name = databaseName.toUtf8();

    auto state = std::make_shared<Connecting>();
    {
        // Published under m_connectLock so that abort() on another thread can find the attempt in
        // progress.
        std::lock_guard<std::mutex> lock(m_connectLock);
        m_connecting = state;
    }
    m_lost = false;
    m_timedOut = false;
    // Everything is captured by value, because the thread may outlive this call and this Database.
    std::thread([state, name, dpb] {
        ISC_STATUS_ARRAY status;
        isc_db_handle h = 0;
        isc_attach_database(status, 0, name.constData(), &h, short(dpb.size()), dpb.data());
        std::optional<Error> error;
        // status[0] == 1 with a nonzero status[1] is the library's error form. A handle returned
        // together with an error is detached at once, so only a successful attach leaves h set.
        if (status[0] == 1 && status[1]) {
            error = errorFrom(status);
            if (h) {
                ISC_STATUS_ARRAY ignored;
                isc_detach_database(ignored, &h);
            }
        }
        std::lock_guard<std::mutex> lock(state->lock);
        // Under state->lock, either the caller still waits and the result is stored, or it has
        // gone and the handle is detached here, since nobody else will own it.
        if (state->abandoned) {
            if (h) {
                ISC_STATUS_ARRAY ignored;
                isc_detach_database(ignored, &h);
            }
        } else {
            state->handle = h;
            state->error = error;
        }
        state->finished = true;
        state->done.notify_all();
    }).detach();

    std::unique_lock<std::mutex> lock(state->lock);
    // Wakes when the thread finishes or abort() fires; the predicate guards against spurious
    // wakeups.
    state->done.wait(lock, [&] { return state->finished || state->aborted; });
    {
        std::lock_guard<std::mutex> guard(m_connectLock);
        m_connecting.reset();
    }
    // Aborted before the attach finished. abandoned is set while state->lock is still held, so the
    // thread, which takes the same lock, will see it and detach its handle. isc_network_error
    // makes isConnectionLost() true for this error.
    if (!state->finished) {
        state->abandoned = true;
        m_lost = true;
        throw Error(QStringLiteral("Connection aborted"), {isc_network_error});
    }
    if (state->error)
        throw *state->error;
    m_handle = state->handle;
    // m_abortHandle is the copy abort() reads from other threads. It tracks m_handle and is
    // cleared with it in close().
    m_abortHandle = m_handle;
}

void Database::abort()
{
    {
        // Callable from any thread, the watchdog's included. It first releases a caller blocked in
        // connect().
        std::lock_guard<std::mutex> lock(m_connectLock);
        if (m_connecting) {
            std::lock_guard<std::mutex> inner(m_connecting->lock);
            m_connecting->aborted = true;
            m_connecting->done.notify_all();
        }
    }
    unsigned int h = m_abortHandle.load();
    // Marks the attachment lost and asks the library to abort whatever call is running on it, so
    // that call returns with an error. The result of the cancel is not checked.
    if (h) {
        m_lost = true;
        ISC_STATUS_ARRAY status;
        fb_cancel_operation(status, &h, fb_cancel_abort);
    }
}

void Database::fail(const ISC_STATUS *status)
{
    // Always throws. The database is marked lost first when the codes say the connection is gone,
    // so later calls skip the server.
    Error e = errorFrom(status);
    if (e.isConnectionLost())
        m_lost = true;
    throw e;
}

void Database::check(const ISC_STATUS *status)
{
    if (status[0] == 1 && status[1])
        fail(status);
}

qint64 Database::attachmentId()
{
    // Returns 0 when not connected, or when the reply does not start with the requested item.
    if (!connected())
        return 0;
    Operation op(this);
    const char items[] = {isc_info_attachment_id, isc_info_end};
    char buffer[64] = {};
    ISC_STATUS_ARRAY status;
    isc_database_info(status, &m_handle, sizeof items, items, sizeof buffer, buffer);
    check(status);
    if (buffer[0] != isc_info_attachment_id)
        return 0;
    // The info reply is item byte, 2-byte little-endian length, then the value. For a 4-byte id,
    // len is 4 and the value is read from bytes 3 to 6.
    const short len = short(isc_vax_integer(buffer + 1, 2));
    return isc_portable_integer(reinterpret_cast<const ISC_UCHAR *>(buffer + 3), len);
}

QStringList Database::probe(const QString &sql)
{
    Transaction tr;
    // Uses a read-only, read-committed transaction of its own; if anything throws, tr's destructor
    // rolls it back.
    tr.params = {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("read")};
    tr.setDatabase(this);
    Query q(this);
    q.setTransaction(&tr);
    q.setSql({sql});
    // m_statements is restored on both paths, so a probe does not add to the statement count that
    // run() keeps.
    const int counted = m_statements;
    QStringList row;
    try {
        q.open();
        // Returns the first row's columns as text; an empty result gives an empty list.
        for (int i = 0; !q.eof() && i < q.fieldCount(); ++i)
            row << q.field(i).asString();
        q.close();
        tr.commit();
    } catch (...) {
        m_statements = counted;
        throw;
    }
    m_statements = counted;
    return row;
}

void Database::close()
{
    if (!connected())
        return;
    std::optional<Error> failure;
    // A lost connection gets no server calls: each query releases its statement and the
    // transaction just drops its handle.
    if (m_lost) {
        // Nothing more can reach the server: let go of the handles.
        for (Query *q : m_queries)
            q->release();
        if (m_transaction)
            m_transaction->abandon();
    } else {
        closeQueries();
        // A failed commit is rolled back and abandoned. Its error is rethrown only after the
        // detach, so the database ends disconnected either way.
        if (m_transaction && m_transaction->active()) {
            try {
                m_transaction->commit();
            } catch (const Error &e) {
                failure = e;
                try {
                    m_transaction->rollback();
                } catch (const Error &) {
                }
                m_transaction->abandon();
            }
        }
    }
    {
        // The detach runs under an Operation, so a hung detach is aborted. Its status is not
        // checked, and both handles are cleared whatever it reports.
        Operation op(this);
        ISC_STATUS_ARRAY status;
        isc_db_handle h = m_handle;
        isc_detach_database(status, &h);
    }
    m_handle = 0;
    m_abortHandle = 0;
    if (failure)
        throw *failure;
}

void Database::attach(Query *q)
{
    m_queries.push_back(q);
}

void Database::detach(Query *q)
{
    // std::erase removes every occurrence of q from the list.
    std::erase(m_queries, q);
}

void Database::closeQueries()
{
    for (Query *q : m_queries) {
        // Each query's cursor is freed and its prepared statement dropped, because the attachment
        // is about to go.
        q->close();
        q->release();
    }
}

// ------------------------------------------------------------- Transaction

Transaction::~Transaction()
{
    // Rolls back only while the connection is alive and ignores the outcome; on a lost connection
    // the handle is simply left.
    if (active()) {
        ISC_STATUS_ARRAY status;
        if (m_db && !m_db->lost()) {
            Operation op(m_db);
            isc_rollback_transaction(status, &m_handle);
        }
    }
}

void Transaction::start()
{
    if (active())
        return;
    // Keys are trimmed and case-insensitive, and unknown ones are ignored. Example:
    // {read_committed, rec_version, read} gives version3, read_committed, rec_version, then read.
    if (!m_db || !m_db->connected())
        throw Error(QStringLiteral("Database not connected"));
    std::string tpb(1, char(isc_tpb_version3));
    bool readOnly = false;
    std::string extra;
    for (const QString &p : params) {
        const QString k = p.trimmed().toLower();
        if (k == u"read_committed")
            tpb += char(isc_tpb_read_committed);
        else if (k == u"rec_version")
            tpb += char(isc_tpb_rec_version);
        else if (k == u"no_rec_version")
            tpb += char(isc_tpb_no_rec_version);
        else if (k == u"wait")
            tpb += char(isc_tpb_wait);
        else if (k == u"nowait")
            tpb += char(isc_tpb_nowait);
        else if (k == u"concurrency")
            tpb += char(isc_tpb_concurrency);
        else if (k == u"read")
            readOnly = true;
        else if (k.startsWith(u"lock_timeout=")) {
            // lock_timeout becomes its own entry with a 4-byte little-endian value placed after
            // the access mode: "lock_timeout=5" gives tag, 04, 05 00 00 00. Text that is not a
            // number gives 0.
            const qint32 seconds = k.section(u'=', 1).toInt();
            extra += char(isc_tpb_lock_timeout);
            extra += char(4);
            for (int i = 0; i < 4; ++i)
                extra += char((seconds >> (8 * i)) & 0xff);
        }
    }
    // The access mode is always written, last among the flags; without "read" the transaction is
    // read-write.
    tpb += char(readOnly ? isc_tpb_read : isc_tpb_write);
    tpb += extra;
    Operation op(m_db);
    ISC_STATUS_ARRAY status;
    isc_start_transaction(status, &m_handle, 1, m_db->handle(), short(tpb.size()), tpb.data());
    m_db->check(status);
}

void Transaction::commit()
{
    if (!active())
        return;
    Operation op(m_db);
    ISC_STATUS_ARRAY status;
    isc_commit_transaction(status, &m_handle);
    // The handle is kept unless the connection is lost, so the caller can still roll back, as
    // close() does. fail() throws in both cases.
    if (status[0] == 1 && status[1]) {
        if (m_db->lost())
            m_handle = 0;       // gone with the connection: the server decides
        m_db->fail(status);
    }
}

void Transaction::rollback()
{
    if (!active())
        return;
    if (m_db->lost()) {
        m_handle = 0;           // the server rolls back a lost transaction itself
        return;
    }
    Operation op(m_db);
    ISC_STATUS_ARRAY status;
    isc_rollback_transaction(status, &m_handle);
    if (status[0] == 1 && status[1]) {
        // A failed rollback still drops the handle before throwing, so the transaction reads as
        // inactive afterwards.
        m_handle = 0;
        m_db->fail(status);
    }
}

qint64 Transaction::id()
{
    // Asking for the id starts the transaction if it is not yet running. The reply has the same
    // layout as attachmentId's.
    start();
    const char items[] = {isc_info_tra_id, isc_info_end};
    char buffer[64] = {};
    Operation op(m_db);
    ISC_STATUS_ARRAY status;
    isc_transaction_info(status, &m_handle, sizeof items, items, sizeof buffer, buffer);
    m_db->check(status);
    if (buffer[0] != isc_info_tra_id)
        return 0;
    const short len = short(isc_vax_integer(buffer + 1, 2));
    return isc_portable_integer(reinterpret_cast<const ISC_UCHAR *>(buffer + 3), len);
}

// ------------------------------------------------------------------- Field

QString Field::asString() const
{
    // Null reads as an empty string. Dates and times use fixed forms whatever the locale; every
    // other type, QDateTime included, uses QVariant's own conversion.
    if (m_value.isNull())
        return {};
    switch (m_value.typeId()) {
    case QMetaType::QDate:
        return m_value.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case QMetaType::QTime:
        return m_value.toTime().toString(QStringLiteral("HH:mm:ss"));
    default:
        return m_value.toString();
    }
}

qint32 Field::asInteger() const
{
    // Null reads as 0. Other values go through their text, so " 42" and 42.0 give 42, while 42.5,
    // "abc" or a value beyond 32 bits throw.
    if (m_value.isNull())
        return 0;
    bool ok = false;
    const qint32 v = m_value.toString().trimmed().toInt(&ok);
    if (!ok)
        throw Error(QStringLiteral("'%1' is not a valid integer value").arg(m_value.toString()));
    return v;
}

QDateTime Field::asDateTime() const
{
    // A date gives midnight on that day, and a time lands on kDayZero. Null of any other type
    // gives kDayZero at midnight; anything else, text included, throws.
    switch (m_value.typeId()) {
    case QMetaType::QDate:
        return QDateTime(m_value.toDate(), QTime(0, 0));
    case QMetaType::QTime:
        return QDateTime(kDayZero, m_value.toTime());
    case QMetaType::QDateTime:
        return m_value.toDateTime();
    default:
        if (m_value.isNull())
            return QDateTime(kDayZero, QTime(0, 0));
        throw Error(QStringLiteral("'%1' is not a valid date and time").arg(m_value.toString()));
    }
}

// ------------------------------------------------------------------- Query

struct Query::Statement
{
    isc_stmt_handle handle = 0;
    XSQLDA *in = nullptr;
    XSQLDA *out = nullptr;
    // Each output XSQLVAR's sqldata and sqlind point into these vectors, so they must keep their
    // size for as long as out is used.
    std::vector<std::vector<char>> outBuffers;
    std::vector<short> outNulls;
    bool isSelect = false;
    // INSERT ... RETURNING, EXECUTE PROCEDURE: one row of output, no cursor.
    bool singleton = false;
    // Set after a select's execute; cleared when close() frees the cursor.
    bool cursorOpen = false;

    ~Statement()
    {
        // Drops the statement with no Operation and ignores the status; std::free accepts the null
        // pointers of an unprepared statement.
        if (handle) {
            ISC_STATUS_ARRAY status;
            isc_dsql_free_statement(status, &handle, DSQL_drop);
        }
        std::free(in);
        std::free(out);
    }
};

QString parseMarkers(const QString &sql, std::vector<QString> *names)
{
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql[i];
        // A quoted string or identifier is copied through its closing quote, or to the end if
        // there is none. A doubled quote inside it ends one piece and starts the next, giving the
        // same output.
        if (c == u'\'' || c == u'"') {
            qsizetype j = i + 1;
            while (j < n && sql[j] != c)
                ++j;
            out += sql.mid(i, j - i + 1);
            i = j;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            // A line comment is copied up to the newline, which the next step copies; a marker
            // inside a comment is not replaced.
            const qsizetype j = sql.indexOf(u'\n', i);
            const qsizetype end = j < 0 ? n : j;
            out += sql.mid(i, end - i);
            i = end - 1;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype j = sql.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype end = j < 0 ? n : j + 2;
            out += sql.mid(i, end - i);
            i = end - 1;
        } else if (c == u':' && i + 1 < n && (sql[i + 1].isLetter() || sql[i + 1] == u'_')) {
            qsizetype j = i + 1;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == u'_' || sql[j] == u'$'))
                ++j;
            names->push_back(sql.mid(i + 1, j - i - 1).toUpper());
            out += u'?';
            i = j - 1;
        } else {
            out += c;
        }
    }
    return out;
}

Query::Query(Database *db)
{
    setDatabase(db);
}

Query::~Query()
{
    // Unregisters from its database, so the database's list never holds a destroyed query.
    close();
    release();
    if (m_db)
        m_db->detach(this);
}

void Query::setDatabase(Database *db)
{
    if (m_db == db)
        return;
    // The prepared statement belongs to the old attachment, so switching databases drops it.
    close();
    release();
    if (m_db)
        m_db->detach(this);
    m_db = db;
    if (m_db)
        m_db->attach(this);
}

void Query::clearSql()
{
    setSql({});
}

void Query::addSql(const QString &line)
{
    // Goes through setSql, so the statement is prepared again and the parameters rebuilt.
    QStringList lines = m_lines;
    lines << line;
    setSql(lines);
}

void Query::setSql(const QStringList &lines)
{
    // m_markers gets one entry per occurrence. m_params gets one per distinct name, in
    // first-occurrence order, keeping surviving values. Example: old {A=1, B=2} and new text ":b
    // and :c" give {B=2, C=null}.
    close();
    release();
    m_lines = lines;
    m_markers.clear();
    m_nativeSql = parseMarkers(sqlText(), &m_markers);
    // Keep the values of parameters that the new text still names.
    std::vector<std::pair<QString, Param>> params;
    for (const QString &name : m_markers) {
        if (std::any_of(params.begin(), params.end(), [&](const auto &p) { return p.first == name; }))
            continue;
        auto old = std::find_if(m_params.begin(), m_params.end(), [&](const auto &p) { return p.first == name; });
        params.emplace_back(name, old != m_params.end() ? old->second : Param());
    }
    m_params = std::move(params);
}

Param &Query::paramByName(const QString &name)
{
    // Lookup is case-insensitive because names are stored uppercased; a name the text does not
    // contain throws.
    const QString key = name.toUpper();
    for (auto &p : m_params)
        if (p.first == key)
            return p.second;
    throw Error(QStringLiteral("Parameter \"%1\" not found").arg(name));
}

void Query::open()
{
    run(true);
}

void Query::execSql()
{
    run(false);
}

void Query::run(bool select)
{
    close();
    if (!m_db)
        throw Error(QStringLiteral("Database not assigned"));
    // The query's own transaction takes precedence over the database's default.
    Transaction *tr = m_transaction ? m_transaction : m_db->defaultTransaction();
    if (!tr)
        throw Error(QStringLiteral("Transaction not assigned"));
    // connect() and start() do nothing when already done, so a query can run on a fresh Database.
    m_db->connect();
    tr->start();
    ++m_db->m_statements;
    // Counted before the Operation, so failed runs count too. The deadline covers prepare, blob
    // writes, execute and the first fetch.
    Operation op(m_db);

    ISC_STATUS_ARRAY status;
    // Prepared once per text and reused until setSql, setDatabase or the database's close releases
    // it.
    if (!m_stmt) {
        auto st = std::make_unique<Statement>();
        isc_dsql_allocate_statement(status, m_db->handle(), &st->handle);
        m_db->check(status);
        st->out = allocSqlda(16);
        // The connection speaks WIN1252, statement text included.
        bool encodable = true;
        // The statement text must be encodable in WIN1252. Otherwise this throws before the server
        // is asked, with a code that makes isValueRefused() true.
        const QByteArray text = win1252::encode(m_nativeSql, &encodable);
        if (!encodable)
            throw Error(QStringLiteral("Cannot transliterate character between character sets"),
                        {isc_transliteration_failed});
        isc_dsql_prepare(status, tr->handle(), &st->handle, 0, text.constData(), SQL_DIALECT_V6, st->out);
        m_db->check(status);
        // With, say, 20 columns, prepare reports sqld 20 but described only 16, so the block is
        // reallocated for 20 and described again.
        if (st->out->sqld > st->out->sqln) {
            const int n = st->out->sqld;
            std::free(st->out);
            st->out = allocSqlda(n);
            isc_dsql_describe(status, &st->handle, SQLDA_VERSION1, st->out);
            m_db->check(status);
        }
        // At least one slot, even for text with no markers.
        st->in = allocSqlda(std::max<int>(1, int(m_markers.size())));
        isc_dsql_describe_bind(status, &st->handle, SQLDA_VERSION1, st->in);
        m_db->check(status);
        char item = isc_info_sql_stmt_type;
        char info[16] = {};
        isc_dsql_sql_info(status, &st->handle, 1, &item, sizeof info, info);
        m_db->check(status);
        int type = 0;
        // Reply layout: item byte, 2-byte length, then the statement type.
        if (info[0] == isc_info_sql_stmt_type) {
            const short len = short(isc_vax_integer(info + 1, 2));
            type = int(isc_vax_integer(info + 3, len));
        }
        // A procedure call with outputs becomes a singleton. Any other statement with output
        // columns is read through a cursor; the rest have no rows.
        st->singleton = type == isc_info_sql_stmt_exec_procedure && st->out->sqld > 0;
        st->isSelect = st->out->sqld > 0 && !st->singleton;

        // Output buffers, one per column, in the types the server describes.
        st->outBuffers.resize(st->out->sqld);
        st->outNulls.resize(st->out->sqld);
        m_columns.clear();
        for (int i = 0; i < st->out->sqld; ++i) {
            XSQLVAR &v = st->out->sqlvar[i];
            size_t size = v.sqllen;
            // A VARYING value is stored after its 2-byte length, so the buffer needs two more
            // bytes. Every buffer has at least 8 bytes.
            if ((v.sqltype & ~1) == SQL_VARYING)
                size += 2;
            st->outBuffers[i].assign(std::max<size_t>(size, 8), 0);
            v.sqldata = st->outBuffers[i].data();
            v.sqlind = &st->outNulls[i];
            // Aliases are uppercased for fieldByName. If two columns share one, the first wins.
            m_columns.push_back(QString::fromUtf8(v.aliasname, v.aliasname_length).toUpper());
        }
        m_stmt = std::move(st);
    }

    // Inputs: texts travel as UTF-8 and the server converts them to the
    // column's character set, refusing what it cannot hold.
    XSQLDA *in = m_stmt->in;
    // Locals that sqldata points into. They must outlive the execute call below, which they do by
    // living until run returns.
    std::vector<QByteArray> texts(in->sqld);
    std::vector<ISC_QUAD> blobs(in->sqld);
    std::vector<ISC_INT64> numbers(in->sqld);
    std::vector<short> nulls(in->sqld);
    // Binds by position: the i-th ? takes the value of the i-th marker's name.
    for (int i = 0; i < in->sqld && i < int(m_markers.size()); ++i) {
        XSQLVAR &v = in->sqlvar[i];
        const QVariant *value = nullptr;
        for (auto &p : m_params)
            if (p.first == m_markers[size_t(i)])
                value = &p.second.value();
        v.sqlind = &nulls[size_t(i)];
        nulls[size_t(i)] = 0;
        // A missing parameter or a null QVariant is sent as SQL NULL: indicator -1 and the
        // nullable bit set.
        if (!value || value->isNull()) {
            nulls[size_t(i)] = -1;
            v.sqltype = short(v.sqltype | 1);
            continue;
        }
        // The server-described type is replaced by the value's own type, and the server converts.
        // The +1 sets the nullable bit, so the indicator is read.
        switch (value->typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
            numbers[size_t(i)] = value->toLongLong();
            v.sqltype = SQL_INT64 + 1;
            v.sqlscale = 0;
            v.sqllen = sizeof(ISC_INT64);
            v.sqldata = reinterpret_cast<char *>(&numbers[size_t(i)]);
            break;
        case QMetaType::QDate:
            numbers[size_t(i)] = toIscDate(value->toDate());
            v.sqltype = SQL_TYPE_DATE + 1;
            v.sqllen = sizeof(ISC_DATE);
            v.sqldata = reinterpret_cast<char *>(&numbers[size_t(i)]);
            break;
        case QMetaType::QTime:
            numbers[size_t(i)] = toIscTime(value->toTime());
            v.sqltype = SQL_TYPE_TIME + 1;
            v.sqllen = sizeof(ISC_TIME);
            v.sqldata = reinterpret_cast<char *>(&numbers[size_t(i)]);
            break;
        case QMetaType::QByteArray:
            // A byte array is first written as a blob in the same transaction, and the parameter
            // carries its id.
            writeBlob(tr, value->toByteArray(), &blobs[size_t(i)]);
            v.sqltype = SQL_BLOB + 1;
            v.sqlsubtype = 0;
            v.sqllen = sizeof(ISC_QUAD);
            v.sqldata = reinterpret_cast<char *>(&blobs[size_t(i)]);
            break;
        default:
            // Anything else is sent as UTF-8 text: "ção" is 5 bytes. Length is capped at 32765
            // bytes and longer text is cut.
            texts[size_t(i)] = value->toString().toUtf8();
            v.sqltype = SQL_TEXT + 1;
            v.sqlsubtype = kCharsetUtf8;
            v.sqllen = short(std::min<qsizetype>(texts[size_t(i)].size(), 32765));
            v.sqldata = texts[size_t(i)].data();
            break;
        }
    }

    if (m_stmt->singleton) {
        // execute2 fills the output row directly, with no cursor. open() leaves that row readable
        // until next(); execSql() leaves the query inactive.
        isc_dsql_execute2(status, tr->handle(), &m_stmt->handle, SQLDA_VERSION1, in->sqld ? in : nullptr,
                          m_stmt->out);
        m_db->check(status);
        readRow();
        m_active = select;
        m_eof = !select;
        m_empty = !select;
        return;
    }
    // The input block is passed only when the server expects parameters.
    isc_dsql_execute(status, tr->handle(), &m_stmt->handle, SQLDA_VERSION1, in->sqld ? in : nullptr);
    m_db->check(status);
    if (m_stmt->isSelect) {
        m_stmt->cursorOpen = true;
        m_active = true;
        m_eof = false;
        // The first row is fetched at once, so eof() and emptiness are known right after open(). A
        // failing first fetch closes the cursor before rethrowing.
        try {
            fetch();
        } catch (...) {
            close();
            throw;
        }
        m_empty = m_eof;
        if (!select) {
            // A select run as a command: its rows are not wanted.
            close();
        }
    }
}

void Query::fetch()
{
    Operation op(m_db);
    ISC_STATUS_ARRAY status;
    // Each fetch has an Operation of its own. A return of 100 means no more rows, which is not an
    // error.
    const ISC_STATUS rc = isc_dsql_fetch(status, &m_stmt->handle, SQLDA_VERSION1, m_stmt->out);
    if (rc == 100) {
        m_eof = true;
        m_row.clear();
        return;
    }
    m_db->check(status);
    readRow();
}

void Query::readRow()
{
    XSQLDA *out = m_stmt->out;
    // One QVariant per column; a null column stays an invalid QVariant.
    m_row.assign(out->sqld, QVariant());
    for (int i = 0; i < out->sqld; ++i) {
        const XSQLVAR &v = out->sqlvar[i];
        if ((v.sqltype & 1) && *v.sqlind < 0)
            continue;
        const char *d = v.sqldata;
        QVariant value;
        switch (v.sqltype & ~1) {
        case SQL_TEXT:
            // Octets come back as raw bytes, and any other character set is decoded as WIN1252.
            // CHAR padding is kept.
            if ((v.sqlsubtype & 0xFF) == kCharsetOctets)
                value = QByteArray(d, v.sqllen);
            else
                value = win1252::decode(QByteArrayView(d, v.sqllen));
            break;
        case SQL_VARYING: {
            short len;
            std::memcpy(&len, d, 2);
            if ((v.sqlsubtype & 0xFF) == kCharsetOctets)
                value = QByteArray(d + 2, len);
            else
                value = win1252::decode(QByteArrayView(d + 2, len));
            break;
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            ISC_INT64 n = 0;
            if ((v.sqltype & ~1) == SQL_SHORT) { short s; std::memcpy(&s, d, 2); n = s; }
            else if ((v.sqltype & ~1) == SQL_LONG) { ISC_LONG l; std::memcpy(&l, d, 4); n = l; }
            else std::memcpy(&n, d, 8);
            // A negative scale gives a double divided by 10 per step: 12345 at scale -2 becomes
            // 123.45. Otherwise a value within 32 bits becomes int even from a BIGINT column, and
            // larger ones become qlonglong.
            if (v.sqlscale < 0) {
                double x = double(n);
                for (int s = v.sqlscale; s < 0; ++s) x /= 10;
                value = x;
            } else if (n >= INT32_MIN && n <= INT32_MAX) {
                value = int(n);
            } else {
                value = qlonglong(n);
            }
            break;
        }
        case SQL_FLOAT: { float f; std::memcpy(&f, d, 4); value = double(f); break; }
        case SQL_DOUBLE: { double f; std::memcpy(&f, d, 8); value = f; break; }
        case SQL_TYPE_DATE: { ISC_DATE x; std::memcpy(&x, d, 4); value = fromIscDate(x); break; }
        case SQL_TYPE_TIME: { ISC_TIME x; std::memcpy(&x, d, 4); value = fromIscTime(x); break; }
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP x;
            std::memcpy(&x, d, sizeof x);
            value = QDateTime(fromIscDate(x.timestamp_date), fromIscTime(x.timestamp_time));
            break;
        }
        case SQL_BOOLEAN: value = bool(*d); break;
        case SQL_BLOB: {
            ISC_QUAD id;
            std::memcpy(&id, d, sizeof id);
            // The whole blob is read during the fetch.
            value = readBlob(&id);
            break;
        }
        // Unhandled types read as an empty string, not null.
        default: value = QString(); break;
        }
        m_row[size_t(i)] = value;
    }
}

// The id is zeroed and then filled by the library. 150,000 bytes go as 65,535 + 65,535 + 18,930;
// an empty array gives a blob with no segments.
void Query::writeBlob(Transaction *tr, const QByteArray &bytes, void *destino)
{
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    ISC_QUAD &id = *static_cast<ISC_QUAD *>(destino);
    id = ISC_QUAD{};
    isc_create_blob2(status, m_db->handle(), tr->handle(), &blob, &id, 0, nullptr);
    m_db->check(status);
    // Segments of at most 64 KiB - 1 (the protocol's limit for one).
    constexpr qsizetype kSegmento = 65535;
    for (qsizetype at = 0; at < bytes.size(); at += kSegmento) {
        const auto n = static_cast<unsigned short>(std::min(kSegmento, bytes.size() - at));
        if (isc_put_segment(status, &blob, n, bytes.constData() + at)) {
            ISC_STATUS_ARRAY ignorado;
            // The blob is cancelled before check throws, so no half-written blob stays open.
            isc_cancel_blob(ignorado, &blob);
            m_db->check(status);
        }
    }
    isc_close_blob(status, &blob);
    m_db->check(status);
}

QByteArray Query::readBlob(const void *origem)
{
    // Reads through the same transaction the query ran in.
    Transaction *tr = m_transaction ? m_transaction : m_db->defaultTransaction();
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    ISC_QUAD id = *static_cast<const ISC_QUAD *>(origem);
    isc_open_blob2(status, m_db->handle(), tr->handle(), &blob, &id, 0, nullptr);
    m_db->check(status);
    // Room for the whole BLOB at once, read in the largest pieces a call
    // takes (a third faster than 32 KiB ones on a loopback connection).
    QByteArray bytes;
    {
        const char pedido[] = {isc_info_blob_total_length};
        char resposta[32] = {};
        // If the info call fails, the buffer is just not reserved ahead.
        if (!isc_blob_info(status, &blob, sizeof pedido, pedido, sizeof resposta, resposta)
            && resposta[0] == isc_info_blob_total_length) {
            const short n = short(isc_vax_integer(resposta + 1, 2));
            bytes.reserve(qsizetype(isc_vax_integer(resposta + 3, n)));
        }
    }
    constexpr unsigned short kPedaco = 65535;
    for (;;) {
        const qsizetype antes = bytes.size();
        // Grown by a full piece before each call and cut back to what was read, so bytes holds
        // only data.
        bytes.resize(antes + kPedaco);
        unsigned short lido = 0;
        const ISC_STATUS rc = isc_get_segment(status, &blob, &lido, kPedaco, bytes.data() + antes);
        bytes.resize(antes + lido);
        // isc_segstr_eof ends the loop, and isc_segment (a partial segment) continues. Any other
        // error closes the blob and then throws.
        if (rc == isc_segstr_eof)
            break;
        if (rc && rc != isc_segment) {
            ISC_STATUS_ARRAY ignorado;
            isc_close_blob(ignorado, &blob);
            m_db->check(status);
        }
    }
    isc_close_blob(status, &blob);
    m_db->check(status);
    return bytes;
}

void Query::next()
{
    if (eof())
        return;
    // A singleton has exactly one row, so next() goes straight to eof.
    if (m_stmt->singleton) {
        m_eof = true;
        m_row.clear();
        return;
    }
    fetch();
}

void Query::close()
{
    // Frees only the cursor; the prepared statement stays for the next run. Status is ignored, and
    // the query becomes inactive, empty and at eof either way.
    if (m_stmt && m_stmt->cursorOpen) {
        ISC_STATUS_ARRAY status;
        isc_dsql_free_statement(status, &m_stmt->handle, DSQL_close);
        m_stmt->cursorOpen = false;
    }
    m_active = false;
    m_eof = true;
    m_empty = true;
    m_row.clear();
}

void Query::release()
{
    // Destroying the Statement drops its handle and buffers; the next run prepares again.
    m_stmt.reset();
}

Field Query::fieldByName(const QString &name) const
{
    const QString key = name.toUpper();
    const auto it = std::find(m_columns.begin(), m_columns.end(), key);
    // An inactive query throws a different message from an unknown name.
    if (!m_active || it == m_columns.end())
        throw Error(m_active ? QStringLiteral("Field '%1' not found").arg(name)
                             : QStringLiteral("Field '%1' of a closed query").arg(name));
    return field(int(it - m_columns.begin()));
}

Field Query::field(int index) const
{
    if (!m_active || index < 0 || index >= fieldCount())
        throw Error(QStringLiteral("Field index %1 out of range").arg(index));
    // At eof the row is empty, so a valid index yields a null Field.
    return Field(size_t(index) < m_row.size() ? m_row[size_t(index)] : QVariant());
}

// ------------------------------------------------------- shutdown on signal

namespace {

std::mutex g_sinalLock;
// Set from the registering thread and read in the library's callback; g_sinalLock guards both.
std::function<void()> g_aoSinal;

int confirmarEncerramento(const int reason, const int, void *)
{
    // For any other reason it returns 0 and shutdown goes on.
    if (reason != fb_shutrsn_signal)
        return 0;
    std::function<void()> f;
    {
        std::lock_guard<std::mutex> lock(g_sinalLock);
        // Copied under the lock and run outside it, so the handler can itself call
        // RecusarEncerramentoPorSinal without deadlock.
        f = g_aoSinal;
    }
    if (!f)
        return 0;
    f();
    return 1;       // refused: the connections stay
}

} // namespace

void RecusarEncerramentoPorSinal(std::function<void()> aoSinal)
{
    static std::once_flag registrado;
    // The callback is registered once per process, with its status ignored. Each call replaces the
    // handler; an empty function lets later signal shutdowns go ahead.
    std::call_once(registrado, [] {
        ISC_STATUS_ARRAY status;
        fb_shutdown_callback(status, confirmarEncerramento, fb_shut_confirmation, nullptr);
    });
    std::lock_guard<std::mutex> lock(g_sinalLock);
    g_aoSinal = std::move(aoSinal);
}

} // namespace velurin::db
