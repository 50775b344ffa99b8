#pragma once
// A small database layer on Firebird's client library (libfbclient, C API):
// a connection, its one transaction and queries with ":NAME" parameters.
//
// What Velurin relies on:
//  - Database: connection parameters as "NAME=value" lines (USER_NAME,
//    PASSWORD, LC_CTYPE, ROLE, and CONFIG: a line of firebird.conf for this
//    connection, e.g. "CONFIG=WireCrypt = Required"), the name "host:path",
//    connect and close. Names, passwords and the path travel as UTF-8.
//    Closing closes the attached queries, commits the active transaction
//    and detaches; it is harmless when not connected.
//  - Transaction: "read_committed", "rec_version", "wait" (also "nowait",
//    "no_rec_version", "read" for read-only, and "lock_timeout=S" to wait
//    at most S seconds for a row another transaction holds). It starts by
//    itself at the first statement and stays active until the connection
//    closes (commit), or commit() or rollback() is called.
//  - Every operation that waits for the server can be bounded
//    (Database::operationTimeoutMs) and broken off from any thread
//    (Database::abort()): the client side of the connection is closed, the
//    operation fails at once, and the server rolls back what was open.
//  - Query: the statement is set line by line; changing it closes the query.
//    Parameters are ":NAME" markers, matched without regard to case and bound
//    as text, integer, date or time (unbound ones are NULL). open() runs a
//    select and stands on its first row; execSql() runs any other statement.
//    Both connect first when needed. A statement that returns one row
//    without a cursor (INSERT ... RETURNING, EXECUTE PROCEDURE) stands on
//    it after open(). Texts in the character set OCTETS come back as bytes.
//    A closed or failed query is empty and at its end; reading a field of
//    it, or an unknown field, raises.
//
// Every failure raises db::Error with the client's own message text: the
// parts of the status vector joined with " - ".
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velurin::db {

class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message, std::vector<long> codes = {});
    QString message() const { return m_message; }
    // True when the server's status vector holds this error code (isc_*).
    bool has(long code) const;
    // An update conflict, lock conflict or deadlock with another transaction.
    bool isUpdateConflict() const;
    // The connection is gone: network failure, server shut down or killed,
    // or the connection aborted by this program.
    bool isConnectionLost() const;
    // The value does not fit the column: a character outside its character
    // set, or a text longer than the column.
    bool isValueRefused() const;

private:
    QString m_message;
    std::vector<long> m_codes;
};

class Query;
class Transaction;
class Database;

// Bounds one call of the client library on a connection by the
// connection's operationTimeoutMs (nothing when that is 0): past it, the
// connection is aborted and the call fails. Wrap every call that waits for
// the server.
class Operation
{
public:
    explicit Operation(Database *db);
    ~Operation();
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

private:
    Database *m_db;
    bool m_watched = false;
};

class Database
{
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    QStringList params;     // "USER_NAME=...", "PASSWORD=...", "LC_CTYPE=...", "ROLE=...", "CONFIG=..."
    QString databaseName;   // "host:path"
    int connectTimeoutSeconds = 5;
    // The longest one operation may wait for the server, in milliseconds (0:
    // no limit). Past it the connection is aborted: the operation fails with
    // a network error and timedOut() says why.
    int operationTimeoutMs = 0;

    void setDefaultTransaction(Transaction *transaction) { m_transaction = transaction; }
    Transaction *defaultTransaction() const { return m_transaction; }

    // Attaches. abort() from another thread ends a connect under way at once
    // (the attach, should it still succeed, is then undone by itself).
    void connect();
    // Closes the queries, commits and detaches. Handles are released even
    // when the commit fails; the failure is raised afterwards. On a lost
    // connection it only releases what is left, without waiting.
    void close();
    bool connected() const { return m_handle != 0; }

    // Closes the client side of the connection now; any thread. The
    // operation under way and every later one fail; close() releases.
    void abort();
    // True once the connection was aborted or an operation on it failed for
    // the network; reset by connect().
    bool lost() const { return m_lost.load(); }
    // The last loss came from operationTimeoutMs.
    bool timedOut() const { return m_timedOut.load(); }
    // The server's number for this connection (CURRENT_CONNECTION).
    qint64 attachmentId();
    // Runs a select in a read-only transaction of its own (committed, the
    // default transaction untouched) and returns its first row as texts,
    // empty when there is none. Connects first when needed. Not counted in
    // statementCount().
    QStringList probe(const QString &sql);

    unsigned int *handle() { return &m_handle; }
    // Statements run (opened or executed) through this connection so far.
    int statementCount() const { return m_statements; }

    // Raises the failure in a client status vector, if any; marks the
    // connection lost when the network is the cause.
    void check(const intptr_t *status);
    [[noreturn]] void fail(const intptr_t *status);

private:
    friend class Query;
    friend class Transaction;
    friend class Operation;
    struct Connecting;
    int m_statements = 0;
    void attach(Query *q);
    void detach(Query *q);
    void closeQueries();

    unsigned int m_handle = 0;
    std::atomic<unsigned int> m_abortHandle{0};
    std::atomic<bool> m_lost{false};
    std::atomic<bool> m_timedOut{false};
    std::mutex m_connectLock;
    std::shared_ptr<Connecting> m_connecting;
    Transaction *m_transaction = nullptr;
    std::vector<Query *> m_queries;
};

class Transaction
{
public:
    QStringList params;     // "read_committed", "rec_version", "wait"

    Transaction() = default;
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void setDatabase(Database *db) { m_db = db; }
    bool active() const { return m_handle != 0; }
    void start();
    void commit();
    void rollback();
    // The server's number for the active transaction (CURRENT_TRANSACTION).
    qint64 id();
    // Forgets a handle that the server can no longer know (lost connection).
    void abandon() { m_handle = 0; }
    unsigned int *handle() { return &m_handle; }

private:
    Database *m_db = nullptr;
    unsigned int m_handle = 0;
};

class Field
{
public:
    QString asString() const;
    qint32 asInteger() const;
    qint64 asInt64() const { return m_value.toLongLong(); }
    QDateTime asDateTime() const;
    // A BLOB column's bytes (read whole as the row is fetched), or the
    // bytes of a text in the character set OCTETS.
    QByteArray asBytes() const { return m_value.toByteArray(); }
    bool isNull() const { return m_value.isNull(); }

private:
    friend class Query;
    explicit Field(QVariant v) : m_value(std::move(v)) {}
    QVariant m_value;
};

class Param
{
public:
    void setString(const QString &v) { m_value = v; }
    void setInteger(qint32 v) { m_value = v; }
    void setInt64(qint64 v) { m_value = qlonglong(v); }
    void setDate(QDate v) { m_value = v; }
    void setTime(QTime v) { m_value = v; }
    // For a BLOB: the bytes are written to the server as a BLOB of their own
    // when the statement runs (an empty array is an empty BLOB, not NULL).
    void setBytes(const QByteArray &v) { m_value = v; }
    void clear() { m_value = QVariant(); }
    const QVariant &value() const { return m_value; }

private:
    QVariant m_value;
};

class Query
{
public:
    explicit Query(Database *db = nullptr);
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    void setDatabase(Database *db);
    // Runs in this transaction instead of the connection's default one.
    void setTransaction(Transaction *tr) { m_transaction = tr; }

    void clearSql();
    void addSql(const QString &line);
    void setSql(const QStringList &lines);
    QString sqlText() const { return m_lines.join(u'\n'); }

    Param &paramByName(const QString &name);

    void open();
    void execSql();
    void close();
    bool active() const { return m_active; }
    bool eof() const { return !m_active || m_eof; }
    bool isEmpty() const { return !m_active || m_empty; }
    void next();

    Field fieldByName(const QString &name) const;
    int fieldCount() const { return int(m_columns.size()); }
    Field field(int index) const;

private:
    friend class Database;
    struct Statement;

    void run(bool select);
    void fetch();
    void readRow();
    // A BLOB written in `tr` for a parameter (its id, an ISC_QUAD, into
    // *id), and one read for a field.
    void writeBlob(Transaction *tr, const QByteArray &bytes, void *id);
    QByteArray readBlob(const void *id);
    void release();         // frees the prepared statement (the connection closes)

    Database *m_db = nullptr;
    Transaction *m_transaction = nullptr;
    QStringList m_lines;
    QString m_nativeSql;             // with '?' in place of the markers
    std::vector<QString> m_markers;  // upper-case names, one per '?'
    std::vector<std::pair<QString, Param>> m_params;
    std::unique_ptr<Statement> m_stmt;
    std::vector<QString> m_columns;  // upper-case names
    std::vector<QVariant> m_row;
    bool m_active = false;
    bool m_eof = true;
    bool m_empty = true;
};

// Splits ":NAME" markers out of a statement (outside quotes and comments).
QString parseMarkers(const QString &sql, std::vector<QString> *names);

// The client library shuts every connection of the process down when it
// catches SIGINT or SIGTERM. With a handler set here that shutdown is
// refused, and the handler runs instead (on a thread of the client
// library): the program ends its own way. An empty handler lets the
// library do as it would.
void RecusarEncerramentoPorSinal(std::function<void()> aoSinal);

} // namespace velurin::db
