/*
 * Sets up the GUI update tests. The announcement URL and the trusted certificate come from the
 * environment, pointed at the fixture's HTTPS server, and HOME is saved and restored around each
 * test. serve_update builds the chain the updater follows: an announcement page names a share
 * page, and that page's embedded JSON gives the file's link.
 */
#include "tests/update/update_fixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>

#include <cstdlib>
#include <fstream>

namespace korvalo::test {

void UpdateGuiTest::SetUp() {
  boxes_.set_standing_answer(Answer::ok);
  setenv("KORVALO_UPDATE_URL", server_.url("/announce").c_str(), 1);
  setenv("KORVALO_UPDATE_CA_FILE", server_.ca_file().c_str(), 1);
  if (const char* home = std::getenv("HOME")) saved_home_ = home;
}

void UpdateGuiTest::TearDown() {
  unsetenv("KORVALO_UPDATE_URL");
  unsetenv("KORVALO_UPDATE_CA_FILE");
  if (saved_home_) {
    setenv("HOME", saved_home_->c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

void UpdateGuiTest::make_program_folder_own() { setenv("HOME", folder_.c_str(), 1); }

std::string UpdateGuiTest::sha256_of(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

void UpdateGuiTest::serve_announcement(const std::string& page_utf8) {
  Route page;
  page.body = page_utf8;
  page.content_type = "text/html; charset=utf-8";
  server_.set_route("/announce", page);
}

void UpdateGuiTest::serve_update(const std::string& version, const std::string& file_name, Route file,
                                 std::optional<std::string> sha256) {
  // An explicit digest wins, and passing an empty one leaves the SHA-256 line out of the page.
  const std::string digest = sha256 ? *sha256 : sha256_of(file.body);
  // The share link is written with &amp; as in HTML, and registered with a plain & below.
  serve_announcement("<p>最新版本：" + version + "-</p><p>下载地址：" + server_.url("/share?id=1&amp;k=2") +
                     "-</p><p>文件名：" + file_name + "-</p>" +
                     (digest.empty() ? std::string() : "<p>SHA-256：" + digest + "-</p>"));
  std::string escaped = server_.url("/files/new.bin");
  // Each slash becomes backslash-backslash-slash, which the JavaScript string reads as
  // backslash-slash and JSON reads as a slash. Stepping 3 past the insertion keeps the same slash
  // from being found again.
  for (std::size_t at = 0; (at = escaped.find('/', at)) != std::string::npos; at += 3) escaped.replace(at, 1, "\\\\/");
  Route share;
  share.body = "<script>yunData = JSON.parse(\"{\\\"dlink\\\":\\\"" + escaped + "\\\",\\\"size\\\":1}\");</script>";
  share.content_type = "text/html; charset=utf-8";
  server_.set_route("/share?id=1&k=2", share);
  // The file is always served at /files/new.bin, whatever file_name the page gives.
  server_.set_route("/files/new.bin", std::move(file));
}

bool UpdateGuiTest::pump_until(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    // Events are processed in slices of up to 20 ms, and done is checked again after each slice
    // until limit_ms has passed.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

int UpdateGuiTest::requests_for(const std::string& path) const {
  int count = 0;
  for (const auto& request : server_.requests()) count += request.path == path;
  return count;
}

UpdateHooks UpdateGuiTest::hooks() {
  UpdateHooks hooks;
  hooks.open_file = [this](const QString& path) { opened_.push_back(path); };
  hooks.show_file = [this](const QString& path) { shown_.push_back(path); };
  hooks.end_program = [this](QWidget*) { ++ended_; };
  hooks.program_folder = folder_.string();
  hooks.download_folder = (folder_ / "Downloads").string();
  return hooks;
}

std::string UpdateGuiTest::read_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // A missing file reads as a marker text, so a comparison with the expected body fails rather
  // than throwing.
  if (error) return "(no file)";
  std::string bytes(size, '\0');
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

}  // namespace korvalo::test
