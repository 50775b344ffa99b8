#pragma once
// A small database layer on Firebird's client library (libfbclient, C API):
// a connection, its one transaction and queries with ":NAME" parameters.
//
// What Velurin relies on:
//  - Database: connection parameters as "NAME=value" lines (USER_NAME,
//    PASSWORD, LC_CTYPE), the name "host:path", connect and close. Closing
//    closes the attached queries, commits the active transaction and
//    detaches; it is harmless when not connected.
//  - Transaction: "read_committed", "rec_version", "wait". It starts by
//    itself at the first statement and stays active until the connection
//    closes (commit) or rollback() is called.
//  - Query: the statement is set line by line; changing it closes the query.
//    Parameters are ":NAME" markers, matched without regard to case and bound
//    as text, integer, date or time (unbound ones are NULL). open() runs a
//    select and stands on its first row; execSql() runs any other statement.
//    Both connect first when needed. A closed or failed query is empty and
//    at its end; reading a field of it, or an unknown field, raises.
//
// Every failure raises db::Error with the client's own message text: the
// parts of the status vector joined with " - ".
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>

#include <functional>
#include <memory>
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
    // The value does not fit the column: a character outside its character
    // set, or a text longer than the column.
    bool isValueRefused() const;

private:
    QString m_message;
    std::vector<long> m_codes;
};

class Query;
class Transaction;

class Database
{
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    QStringList params;     // "USER_NAME=...", "PASSWORD=...", "LC_CTYPE=..."
    QString databaseName;   // "host:path"
    int connectTimeoutSeconds = 5;

    void setDefaultTransaction(Transaction *transaction) { m_transaction = transaction; }
    Transaction *defaultTransaction() const { return m_transaction; }

    void connect();
    // Closes the queries, commits and detaches. Handles are released even
    // when the commit fails; the failure is raised afterwards.
    void close();
    bool connected() const { return m_handle != 0; }

    unsigned int *handle() { return &m_handle; }
    // Statements run (opened or executed) through this connection so far.
    int statementCount() const { return m_statements; }

private:
    friend class Query;
    int m_statements = 0;
    void attach(Query *q);
    void detach(Query *q);
    void closeQueries();

    unsigned int m_handle = 0;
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
    QDateTime asDateTime() const;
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
    void setDate(QDate v) { m_value = v; }
    void setTime(QTime v) { m_value = v; }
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
