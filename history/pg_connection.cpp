#include "history/pg_connection.h"

#include <libpq-fe.h>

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
  return path_or_url.rfind("postgresql://", 0) == 0 || path_or_url.rfind("postgres://", 0) == 0;
}

std::string redact_url(const std::string& url) {
  std::string shown = url;
  const auto scheme_end = shown.find("://");
  if (scheme_end != std::string::npos) {
    const std::size_t authority = scheme_end + 3;
    const std::size_t authority_end = shown.find_first_of("/?", authority);
    const std::size_t at = shown.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end);
    if (at != std::string::npos && at >= authority) {
      const std::size_t colon = shown.find(':', authority);
      if (colon != std::string::npos && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // password=… among the parameters
  for (std::size_t at = shown.find("password="); at != std::string::npos; at = shown.find("password=", at + 1)) {
    if (at > 0 && shown[at - 1] != '?' && shown[at - 1] != '&') continue;
    const std::size_t value = at + 9;
    const std::size_t end = shown.find('&', value);
    shown.replace(value, (end == std::string::npos ? shown.size() : end) - value, "***");
  }
  return shown;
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
  // The URL is read as a whole; a server that does not answer is given up
  // on after ten seconds.
  const char* keywords[] = {"dbname", "connect_timeout", "application_name", nullptr};
  const char* values[] = {url.c_str(), "10", "korvalo", nullptr};
  pg_conn* conn = PQconnectdbParams(keywords, values, 1);
  const std::string name = redact_url(url);
  if (!conn) {
    error = name + ": out of memory";
    return nullptr;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    error = name + ": " + first_line(PQerrorMessage(conn));
    PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, ignore_notice, nullptr);
  return std::unique_ptr<PgConnection>(new PgConnection(name, conn));
}

PgConnection::~PgConnection() { PQfinish(conn_); }

std::string PgConnection::failure(const char* message) const { return name_ + ": " + first_line(message); }

std::optional<PgResult> PgConnection::exec(const std::string& sql, const std::vector<PgParam>& params,
                                           std::string& error) {
  if (broken() && !reconnect(error)) return std::nullopt;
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
  const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    error = failure(raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_));
    PQclear(raw);
    return std::nullopt;
  }
  return PgResult(raw);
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
  if (broken() || PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
  PQclear(PQexec(conn_, "ROLLBACK"));
}

}  // namespace korvalo
