/*
 * Wraps one SQLite connection to a BaseStation file. Every failure is logged through throttled
 * error lines and thrown as BaseStationDbException. A lock held by another connection that lasts
 * beyond the busy retries is thrown as BaseStationDbLockedException instead, so the caller can try
 * again later. DbStatement pairs prepare with finalize, and step takes over the finalizing when it
 * fails.
 */
#include "database/BaseStationDb.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "core/Logger.h"

namespace {
// A file locked by another program is tried again this often, this many times (about 5 s).
constexpr std::chrono::milliseconds kBusyRetryDelay(999);
// Locked steps are retried at most this many times after the first attempt, so a lock is waited on
// for about five seconds before it is reported.
constexpr int kBusyRetries = 5;
}  // namespace

BaseStationDb::BaseStationDb(const Configuration& configuration, bool readOnly)
    : readOnly(readOnly), configuration(configuration) {}

BaseStationDb::~BaseStationDb() {
    // Exceptions are caught here so that the destructor never throws.
    try {
        close();
    } catch (const BaseStationDbException&) {
        // logged where it arose
    }
}

void BaseStationDb::open(const std::string& path) {
    if (path.empty()) return;
    // Never SQLITE_OPEN_CREATE: a missing file is an error, not a new empty database.
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) == SQLITE_OK) {
        file = path;
        return;
    }
    // The message is read while the handle still exists. A failed open can still leave a handle,
    // and it has to be closed.
    const std::string message = errorText("sqlite3_open " + path);
    if (db != nullptr && sqlite3_close(db) != SQLITE_OK) errorText("sqlite3_close()");
    db = nullptr;
    throw BaseStationDbException(message);
}

void BaseStationDb::close() {
    if (db == nullptr) return;
    try {
        // The session row is closed first, while the connection is still open to write it.
        closeSession();
    } catch (const BaseStationDbException&) {
        // Logged where it arose; the file is closed all the same.
    }
    if (sqlite3_close(db) != SQLITE_OK)
        logError(std::string("sqlite3_close ") + sqlite3_errmsg(db) + inFile());
    db = nullptr;
    // Resetting sessionOpen keeps a file opened later from appearing to have a session.
    sessionOpen = false;
}

void BaseStationDb::requireOpen() const {
    if (db != nullptr) return;
    Logger::error("Database not open");
    throw BaseStationDbException("Database not open");
}

std::string BaseStationDb::errorText(const std::string& what) {
    // A null handle is reported as SQLITE_NOMEM, since a failed open leaves none only when it
    // could not allocate one.
    const char* message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    const int code = db != nullptr ? sqlite3_errcode(db) : SQLITE_NOMEM;
    std::string text = what + " " + message + " " + std::to_string(code) + inFile();
    logError(text);
    return text;
}

sqlite3_stmt* BaseStationDb::prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) return statement;
    const std::string message = "sqlite3_prepare_v2() " + sql + " " + sqlite3_errmsg(db) + inFile();
    sqlite3_finalize(statement);
    logError(message);
    throw BaseStationDbException(message);
}

int BaseStationDb::step(sqlite3_stmt* statement) {
    int result = sqlite3_step(statement);
    // If the file stays locked throughout, there are six steps in all, with about five seconds of
    // sleeping between them, before the lock exception.
    for (int retry = 0; retry < kBusyRetries && isLocked(result); ++retry) {
        std::this_thread::sleep_for(kBusyRetryDelay);
        result = sqlite3_step(statement);
    }
    if (result == SQLITE_ROW || result == SQLITE_DONE) return result;
    const std::string message = errorText("sqlite3_step()");
    // Finalizing a failed statement repeats its error; only another failure is worth a line.
    const int finalized = sqlite3_finalize(statement);
    if (finalized != SQLITE_OK && finalized != result) errorText("sqlite3_finalize()");
    if (isLocked(result)) throw BaseStationDbLockedException(message);
    throw BaseStationDbException(message);
}

bool BaseStationDb::isLocked(int result) {
    // The primary code: an extended one (SQLITE_BUSY_SNAPSHOT, say) is the same lock.
    const int primary = result & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string BaseStationDb::inFile() const {
    return file.empty() ? std::string() : " (file " + file + ")";
}

void BaseStationDb::logError(const std::string& text) {
    errorLines.report(text);
}

void BaseStationDb::finalize(sqlite3_stmt* statement) {
    if (sqlite3_finalize(statement) != SQLITE_OK) errorText("sqlite3_finalize()");
}

void BaseStationDb::execute(const char* sql) {
    DbStatement statement(*this, sql);
    statement.step();
}

int64_t BaseStationDb::lastInsertRowId() {
    DbStatement statement(*this, "SELECT last_insert_rowid();");
    // Only a row counts as success. SQLITE_DONE with no row is logged and thrown.
    if (statement.step() != SQLITE_ROW) {
        logError("addTrackInternal() Can't get last_insert_rowid()");
        throw BaseStationDbException("addTrackInternal() Can't get last_insert_rowid()");
    }
    return sqlite3_column_int64(statement.get(), 0);
}
