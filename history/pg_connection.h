#pragma once
// One connection to a PostgreSQL server over libpq, for the history and the
// queue kept there. Statements take bound parameters only; results come back
// as text, byte strings (bytea) decoded. No call throws: a failure sets
// `error` to one line naming the server (its password never shown).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace korvalo {

// Whether `path_or_url` names a PostgreSQL server: a postgresql:// (or
// postgres://) URL, or libpq's key=value form ("host=db.example
// dbname=ranks password=…"), read by libpq itself. Anything else is a file.
bool is_postgres_url(const std::string& path_or_url);

// The server as it may be shown, made from what the connection string (a
// URL or key=value pairs) names: user, host, port and database, a password
// shown as "***" ("postgresql://korvalo:***@db.example:5432/ranks"). A
// string that cannot be read is named by its scheme alone: libpq's own
// message would repeat it.
std::string redact_url(const std::string& url);

// The settings a connection is made with: every key the connection string
// sets, as it sets it, then the program's defaults for the keys it leaves
// out (a connect time-out, TCP keepalives, a time-out for unacknowledged
// data, a statement time-out, the application name). Nothing, with `error`
// naming the server as redact_url does, when the string cannot be read.
std::optional<std::vector<std::pair<std::string, std::string>>> connection_settings(const std::string& url,
                                                                                     std::string& error);

// One bound parameter: text (numbers included), a byte string, or NULL.
struct PgParam {
  std::string value;
  bool binary = false;
  bool null = false;

  static PgParam text(std::string v) { return {std::move(v), false, false}; }
  static PgParam bytes(std::string v) { return {std::move(v), true, false}; }
  static PgParam integer(std::int64_t v) { return {std::to_string(v), false, false}; }
  static PgParam none() { return {{}, false, true}; }
};

class PgResult {
public:
  PgResult() = default;
  explicit PgResult(pg_result* result) : result_(result) {}
  ~PgResult();
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PgResult& operator=(PgResult&& other) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  int rows() const;
  bool is_null(int row, int column) const;
  std::string text(int row, int column) const;   // a bytea column comes back decoded
  std::int64_t integer(int row, int column) const;  // 0 when NULL or not a number

private:
  pg_result* result_ = nullptr;
};

class PgConnection {
public:
  // Connects to `url`; nothing, with `error` set, when the server cannot be reached.
  static std::unique_ptr<PgConnection> open(const std::string& url, std::string& error);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // The server as it may be shown (redact_url).
  const std::string& name() const { return name_; }

  // Runs one statement. Nothing, with `error` set, when it failed. A
  // connection found broken before the statement is made again first,
  // unless it broke inside a transaction: what the transaction wrote is
  // gone with it, so every statement fails until rollback() (or a BEGIN)
  // says the transaction is over.
  std::optional<PgResult> exec(const std::string& sql, const std::vector<PgParam>& params, std::string& error);
  // The same for a statement whose rows do not matter.
  bool run(const std::string& sql, const std::vector<PgParam>& params, std::string& error) {
    return exec(sql, params, error).has_value();
  }

  // Runs a COPY … FROM STDIN statement with `data` (in the statement's
  // format) as its input. False, with `error` set, when it failed.
  bool copy_in(const std::string& sql, const std::string& data, std::string& error);

  // Whether the connection is lost (the server went away).
  bool broken() const;
  // Makes the connection again; false, with `error` set, when the server is
  // still out of reach.
  bool reconnect(std::string& error);

  // Ends a failed transaction (on the server if the connection still
  // stands); keeps `error`.
  void rollback();

private:
  PgConnection(std::string name, std::string password, pg_conn* conn)
      : name_(std::move(name)), password_(std::move(password)), conn_(conn) {}
  std::string failure(const char* message) const;
  // Whether the statement may go (making the connection again if it is
  // lost); false, with `error` set, when not.
  bool ready(const std::string& sql, std::string& error);
  void note_transaction();

  std::string name_;
  std::string password_;  // never shown: taken out of any message that would hold it
  pg_conn* conn_;
  bool in_transaction_ = false;  // as of the last statement that reached the server
};

}  // namespace korvalo
