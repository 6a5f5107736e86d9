#include "history/pg_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>

namespace korvalo {

namespace {

constexpr Oid kByteaOid = 17;

// The first line of a libpq message, without its line end.
std::string first_line(const char* message) {
  std::string text = message ? message : "";
  if (const auto end = text.find('\n'); end != std::string::npos) text.erase(end);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text.empty() ? "unknown failure" : text;
}

void ignore_notice(void*, const char*) {}

}  // namespace

bool is_postgres_url(const std::string& path_or_url) {
  if (path_or_url.rfind("postgresql://", 0) == 0 || path_or_url.rfind("postgres://", 0) == 0) return true;
  // libpq's key=value form: taken only when libpq reads it whole, every
  // word a key it knows, which no ordinary file name is.
  if (path_or_url.find('=') == std::string::npos) return false;
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(path_or_url.c_str(), &message);
  if (message) PQfreemem(message);  // it may repeat the password
  if (!options) return false;
  PQconninfoFree(options);
  return true;
}

namespace {

// The program's settings, for the keys the connection string leaves out: a
// server that does not answer is given up on after ten seconds, a server
// that went away unseen is noticed by the keepalives or by data left
// unacknowledged for a minute, and no statement waits longer than two
// minutes (on a lock, say).
struct DefaultSetting {
  const char* key;
  const char* value;
};
constexpr DefaultSetting kDefaults[] = {
    {"connect_timeout", "10"},      {"keepalives", "1"},           {"keepalives_idle", "30"},
    {"keepalives_interval", "10"},  {"keepalives_count", "3"},     {"tcp_user_timeout", "60000"},
    {"application_name", "korvalo"},
};
constexpr const char* kStatementTimeout = "-c statement_timeout=120000";

// What a connection string says, read by libpq itself.
struct ReadSettings {
  bool readable = false;
  std::vector<std::pair<std::string, std::string>> keys;  // the ones the string sets, in libpq's order
  std::string name;
  std::string password;
};

std::string value_of(const ReadSettings& read, const std::string& key) {
  for (const auto& [k, v] : read.keys) {
    if (k == key) return v;
  }
  return {};
}

ReadSettings read_settings(const std::string& conninfo) {
  ReadSettings read;
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
  // libpq's message repeats the part it could not read, which may be the
  // password: it is never shown.
  if (message) PQfreemem(message);
  if (!options) {
    read.name = "the PostgreSQL address";
    return read;
  }
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) read.keys.emplace_back(o->keyword, o->val);
  }
  PQconninfoFree(options);
  read.readable = true;
  read.password = value_of(read, "password");

  const std::string user = value_of(read, "user");
  std::string host = value_of(read, "host");
  if (host.empty()) host = value_of(read, "hostaddr");
  const std::string port = value_of(read, "port");
  const std::string database = value_of(read, "dbname");
  const bool socket = !host.empty() && host.front() == '/';
  std::string name = "postgresql://";
  if (!user.empty() || !read.password.empty()) name += user + (read.password.empty() ? "" : ":***") + "@";
  if (!socket) {
    name += host.find(':') != std::string::npos && host.find(',') == std::string::npos ? "[" + host + "]" : host;
    if (!port.empty()) name += ":" + port;
  }
  name += "/" + database;
  if (socket) name += "?host=" + host + (port.empty() ? "" : "&port=" + port);
  read.name = std::move(name);
  return read;
}

// `text` with every occurrence of `secret` replaced by "***".
std::string without(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace

std::string redact_url(const std::string& url) { return read_settings(url).name; }

namespace {

// The settings a connection is made with, from what the string says.
std::optional<std::vector<std::pair<std::string, std::string>>> settings_of(const ReadSettings& read,
                                                                            std::string& error) {
  if (!read.readable) {
    error = read.name + ": cannot be read as a connection URL (look at its form and its %-escapes)";
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> keys = read.keys;
  const auto set = [&keys](const std::string& key) -> std::string* {
    for (auto& [k, v] : keys) {
      if (k == key) return &v;
    }
    return nullptr;
  };
  for (const DefaultSetting& d : kDefaults) {
    if (set(d.key) == nullptr) keys.emplace_back(d.key, d.value);
  }
  if (std::string* options = set("options")) {
    if (options->find("statement_timeout") == std::string::npos) {
      *options += options->empty() ? kStatementTimeout : std::string(" ") + kStatementTimeout;
    }
  } else {
    keys.emplace_back("options", kStatementTimeout);
  }
  return keys;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> connection_settings(const std::string& url,
                                                                                     std::string& error) {
  return settings_of(read_settings(url), error);
}

PgResult::~PgResult() { PQclear(result_); }

PgResult& PgResult::operator=(PgResult&& other) noexcept {
  if (this != &other) {
    PQclear(result_);
    result_ = other.result_;
    other.result_ = nullptr;
  }
  return *this;
}

int PgResult::rows() const { return result_ ? PQntuples(result_) : 0; }

bool PgResult::is_null(int row, int column) const { return !result_ || PQgetisnull(result_, row, column); }

std::string PgResult::text(int row, int column) const {
  if (is_null(row, column)) return {};
  const char* value = PQgetvalue(result_, row, column);
  const int length = PQgetlength(result_, row, column);
  if (PQftype(result_, column) != kByteaOid) return std::string(value, static_cast<std::size_t>(length));
  std::size_t size = 0;
  unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(value), &size);
  if (!bytes) return {};
  std::string decoded(reinterpret_cast<const char*>(bytes), size);
  PQfreemem(bytes);
  return decoded;
}

std::int64_t PgResult::integer(int row, int column) const {
  if (is_null(row, column)) return 0;
  const char* value = PQgetvalue(result_, row, column);
  std::int64_t number = 0;
  std::from_chars(value, value + PQgetlength(result_, row, column), number);
  return number;
}

std::unique_ptr<PgConnection> PgConnection::open(const std::string& url, std::string& error) {
  const ReadSettings read = read_settings(url);
  const std::optional<std::vector<std::pair<std::string, std::string>>> settings = settings_of(read, error);
  if (!settings) return nullptr;
  std::vector<const char*> keywords, values;
  for (const auto& [key, value] : *settings) {
    keywords.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  pg_conn* conn = PQconnectdbParams(keywords.data(), values.data(), 0);
  if (!conn) {
    error = read.name + ": out of memory";
    return nullptr;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    error = read.name + ": " + without(first_line(PQerrorMessage(conn)), read.password);
    PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, ignore_notice, nullptr);
  return std::unique_ptr<PgConnection>(new PgConnection(read.name, read.password, conn));
}

PgConnection::~PgConnection() { PQfinish(conn_); }

std::string PgConnection::failure(const char* message) const {
  return name_ + ": " + without(first_line(message), password_);
}

bool PgConnection::ready(const std::string& sql, std::string& error) {
  if (!broken()) return true;
  if (in_transaction_ && sql != "BEGIN") {
    error = failure("the connection was lost in the middle of a transaction; what it wrote is undone");
    return false;
  }
  in_transaction_ = false;
  return reconnect(error);
}

void PgConnection::note_transaction() {
  switch (PQtransactionStatus(conn_)) {
    case PQTRANS_IDLE: in_transaction_ = false; break;
    case PQTRANS_UNKNOWN: break;  // the connection is lost: as it was
    default: in_transaction_ = true;
  }
}

std::optional<PgResult> PgConnection::exec(const std::string& sql, const std::vector<PgParam>& params,
                                           std::string& error) {
  if (!ready(sql, error)) return std::nullopt;
  std::vector<const char*> values(params.size());
  std::vector<int> lengths(params.size());
  std::vector<int> formats(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    values[i] = params[i].null ? nullptr : params[i].value.data();
    lengths[i] = static_cast<int>(params[i].value.size());
    formats[i] = params[i].binary ? 1 : 0;
  }
  // Without parameters the text may hold several statements (a migration).
  pg_result* raw = params.empty() ? PQexec(conn_, sql.c_str())
                                  : PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                                 values.data(), lengths.data(), formats.data(), 0);
  note_transaction();
  const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    error = failure(raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_));
    PQclear(raw);
    return std::nullopt;
  }
  return PgResult(raw);
}

bool PgConnection::copy_in(const std::string& sql, const std::string& data, std::string& error) {
  if (!ready(sql, error)) return false;
  pg_result* start = PQexec(conn_, sql.c_str());
  if (!start || PQresultStatus(start) != PGRES_COPY_IN) {
    error = failure(start ? PQresultErrorMessage(start) : PQerrorMessage(conn_));
    PQclear(start);
    return false;
  }
  PQclear(start);
  // The input goes over in pieces of at most 1 MB.
  constexpr std::size_t kPiece = 1 << 20;
  bool sent = true;
  for (std::size_t at = 0; sent && at < data.size(); at += kPiece) {
    sent = PQputCopyData(conn_, data.data() + at, static_cast<int>(std::min(kPiece, data.size() - at))) == 1;
  }
  if (!sent) error = failure(PQerrorMessage(conn_));
  if (PQputCopyEnd(conn_, sent ? nullptr : "the input could not be sent") != 1 && sent) {
    error = failure(PQerrorMessage(conn_));
    sent = false;
  }
  // The statement's outcome, then nothing.
  bool ok = sent;
  while (pg_result* r = PQgetResult(conn_)) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      if (ok) error = failure(PQresultErrorMessage(r));
      ok = false;
    }
    PQclear(r);
  }
  note_transaction();
  return ok;
}

bool PgConnection::broken() const { return PQstatus(conn_) == CONNECTION_BAD; }

bool PgConnection::reconnect(std::string& error) {
  PQreset(conn_);
  if (PQstatus(conn_) == CONNECTION_OK) {
    PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
    return true;
  }
  error = failure(PQerrorMessage(conn_));
  return false;
}

void PgConnection::rollback() {
  in_transaction_ = false;
  if (broken() || PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
  PQclear(PQexec(conn_, "ROLLBACK"));
}

}  // namespace korvalo
