/*
 * Loads and saves the window's inputs across sessions in folder_. It uses a QSettings INI file
 * with the groups window, inputs, schedule, history_window and alerts, plus three UTF-8 text files
 * for keywords, proxies and the webhook URL. load starts from the window's present values and
 * changes only those whose keys or files exist, clamping or checking what it reads. It records the
 * files it could not read in unreadable_. save writes the three lists first and the INI file last,
 * skipping files where writable() says no, and stops at the first error.
 */
#include "ui/window_memory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <optional>

#include "run/output_file.h"
#include "ui/history_window.h"
#include "ui/main_window.h"
#include "ui/program_state.h"
#include "ui/qt_text.h"
#include "ui/window_alerts.h"
#include "ui/window_look.h"
#include "ui/window_watch.h"

namespace korvalo {

namespace {

QString kind_name(WatchRule::Kind kind) {
  switch (kind) {
    // These names round-trip through kind_named; an unknown or missing name reads back as off.
    case WatchRule::Kind::off: return QStringLiteral("off");
    case WatchRule::Kind::daily: return QStringLiteral("daily");
    case WatchRule::Kind::every_hours: return QStringLiteral("hours");
  }
  return {};
}

WatchRule::Kind kind_named(const QString& name) {
  if (name == QLatin1String("daily")) return WatchRule::Kind::daily;
  if (name == QLatin1String("hours")) return WatchRule::Kind::every_hours;
  return WatchRule::Kind::off;
}

// A kept text file as UTF-8; nothing when it is not there, or when it cannot
// be read, which `problem` then says.
std::optional<QString> read_text(const QString& path, QString& problem) {
  QFile file(path);
  // A missing file is not a problem: nothing comes back and `problem` stays empty.
  if (!file.exists()) return std::nullopt;
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = file.readAll();
    // A read error after a successful open counts as unreadable too.
    if (file.error() == QFileDevice::NoError) return QString::fromUtf8(bytes);
  }
  problem = path + QStringLiteral("（") + file.errorString() + QStringLiteral("）");
  return std::nullopt;
}

std::string native(const QString& path) { return path_text(path); }

}  // namespace

QString WindowMemory::settings_path() const { return folder_ + QStringLiteral("/korvalo.conf"); }
QString WindowMemory::keywords_path() const { return folder_ + QStringLiteral("/keywords.txt"); }
QString WindowMemory::proxies_path() const { return folder_ + QStringLiteral("/proxies.txt"); }
QString WindowMemory::webhook_path() const { return folder_ + QStringLiteral("/webhook.txt"); }

QString WindowMemory::load(MainWindow& w) {
  // Cleared on each load, so a file readable again is no longer listed.
  unreadable_.clear();
  QStringList problems;
  const auto read_kept = [&](const QString& path) {
    QString problem;
    std::optional<QString> text = read_text(path, problem);
    // Only real read problems are listed; missing files are not.
    if (!problem.isEmpty()) {
      unreadable_ << path;
      problems << problem;
    }
    return text;
  };
  QSettings s(settings_path(), QSettings::IniFormat);
  // The settings file is named without a reason, and reading goes on with whatever QSettings
  // offers.
  if (s.status() == QSettings::AccessError) {
    unreadable_ << settings_path();
    problems << settings_path();
  }

  s.beginGroup(QStringLiteral("window"));
  if (s.contains(QStringLiteral("geometry"))) w.restoreGeometry(s.value(QStringLiteral("geometry")).toByteArray());
  s.endGroup();

  s.beginGroup(QStringLiteral("inputs"));
  // Applies only keys that are present, so absent keys leave the widgets as they are.
  const auto text = [&s](const char* key, auto apply) {
    const QString name = QString::fromLatin1(key);
    if (s.contains(name)) apply(s.value(name).toString());
  };
  const auto flag = [&s](const char* key, QCheckBox* box) {
    const QString name = QString::fromLatin1(key);
    if (s.contains(name)) box->setChecked(s.value(name).toBool());
  };
  text("domain", [&](const QString& v) { w.domain_box()->setText(v); });
  text("threads", [&](const QString& v) { w.thread_count_box()->setCurrentText(v); });
  text("engine", [&](const QString& v) {
    const int index = w.engine_box()->findText(v);
    if (index >= 0) w.engine_box()->setCurrentIndex(index);
  });
  flag("landing", w.landing_box());
  text("interval", [&](const QString& v) { w.interval_box()->setText(v); });
  flag("smart_wait", w.smart_wait_box());
  text("block_size", [&](const QString& v) { w.block_size_box()->setText(v); });
  text("wait_minutes", [&](const QString& v) { w.wait_minutes_box()->setText(v); });
  text("block_wait", [&](const QString& v) { w.block_wait_box()->setText(v); });
  if (s.contains(QStringLiteral("depth"))) {
    // The box emits no change signals while the kept depth is set.
    const QSignalBlocker blocker(w.depth_box());
    w.depth_box()->setValue(s.value(QStringLiteral("depth")).toInt());
  }
  // Without a kept value the window's present depth_typed stays.
  w.set_depth_typed(s.value(QStringLiteral("depth_typed"), w.depth_typed()).toBool());
  w.restore_sites(s.value(QStringLiteral("sites")).toString(), s.value(QStringLiteral("multi_site")).toBool());
  s.endGroup();

  s.beginGroup(QStringLiteral("schedule"));
  WatchRule rule;
  rule.kind = kind_named(s.value(QStringLiteral("kind")).toString());
  QString ignored;
  // Times that do not parse are dropped; a daily rule left without times is turned off below.
  if (std::optional<std::vector<QTime>> times = parse_daily_times(s.value(QStringLiteral("times")).toString(), ignored)) {
    rule.times = std::move(*times);
  }
  // Out-of-range hours are clamped: 0 reads as 1, 500 as 168.
  rule.hours = std::clamp(s.value(QStringLiteral("hours"), rule.hours).toInt(), 1, WatchRule::kMaxHours);
  if (rule.kind == WatchRule::Kind::daily && rule.times.empty()) rule.kind = WatchRule::Kind::off;
  // With no valid anchor the rule counts from now, as a new rule would.
  QDateTime anchor = QDateTime::fromString(s.value(QStringLiteral("anchor")).toString(), Qt::ISODate);
  if (!anchor.isValid()) anchor = w.watch().now();
  w.watch().restore(rule, anchor);
  s.endGroup();

  s.beginGroup(QStringLiteral("history_window"));
  HistoryWindowChoices choices;
  choices.geometry = s.value(QStringLiteral("geometry")).toByteArray();
  choices.run_id = s.value(QStringLiteral("run")).toLongLong();
  choices.keywords = s.value(QStringLiteral("keywords")).toStringList();
  w.set_history_choices(choices);
  s.endGroup();

  // Starting from the present settings keeps any field not kept here.
  AlertSettings alerts = w.alerts().settings();
  s.beginGroup(QStringLiteral("alerts"));
  alerts.thresholds.min_move =
      std::clamp(s.value(QStringLiteral("min_move"), alerts.thresholds.min_move).toInt(), 1, 1000);
  alerts.thresholds.top = std::clamp(s.value(QStringLiteral("top"), alerts.thresholds.top).toInt(), 1, 1000);
  // Any value but "json" leaves the format as it is.
  if (s.value(QStringLiteral("format")).toString() == QLatin1String("json")) alerts.format = AlertFormat::json;
  s.endGroup();
  if (const std::optional<QString> url = read_kept(webhook_path())) {
    const std::string kept = url->trimmed().toStdString();
    // A kept URL is used only when empty or a valid webhook URL.
    if (kept.empty() || is_webhook_url(kept)) alerts.webhook_url = kept;
  }
  w.alerts().set_settings(alerts);

  if (const std::optional<QString> keywords = read_kept(keywords_path())) {
    set_box_text(w.keyword_box(), *keywords);
  }
  if (const std::optional<QString> proxies = read_kept(proxies_path())) w.restore_proxies(*proxies);

  // An empty text means everything present was read.
  if (problems.isEmpty()) return {};
  return QStringLiteral("无法读取：") + problems.join(QStringLiteral("，")) + QStringLiteral("。本次不会改写这些文件。");
}

QString WindowMemory::save(MainWindow& w) const {
  // Without the folder nothing is written.
  if (!QDir().mkpath(folder_)) return QStringLiteral("无法创建文件夹 ") + folder_;

  // The lists first: the settings name nothing that depends on them.
  QString keywords = box_text(w.keyword_box());
  // The keyword file is kept with LF line ends.
  keywords.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  std::string error;
  // The first error stops the rest, and the settings file is then not written.
  if (writable(keywords_path())) error = write_file_replacing(native(keywords_path()), keywords.toUtf8().toStdString());
  if (error.empty() && writable(proxies_path())) {
    // The proxies and the webhook URL go to private files.
    error = write_private_file_replacing(native(proxies_path()), w.proxy_list_text().toUtf8().toStdString());
  }
  const AlertSettings& alerts = w.alerts().settings();
  if (error.empty() && writable(webhook_path())) {
    error = write_private_file_replacing(native(webhook_path()), alerts.webhook_url);
  }
  if (!error.empty()) return QString::fromStdString(error);
  // An unwritable settings file is skipped without an error.
  if (!writable(settings_path())) return {};

  QSettings s(settings_path(), QSettings::IniFormat);
  s.beginGroup(QStringLiteral("window"));
  s.setValue(QStringLiteral("geometry"), w.saveGeometry());
  s.endGroup();

  s.beginGroup(QStringLiteral("inputs"));
  s.setValue(QStringLiteral("domain"), w.domain_box()->text());
  s.setValue(QStringLiteral("multi_site"), w.multi_site_box()->isChecked());
  s.setValue(QStringLiteral("sites"), to_qstring(w.state().site_list_text));
  s.setValue(QStringLiteral("threads"), w.thread_count_box()->currentText());
  s.setValue(QStringLiteral("engine"), w.engine_box()->currentText());
  s.setValue(QStringLiteral("landing"), w.landing_box()->isChecked());
  s.setValue(QStringLiteral("interval"), w.interval_box()->text());
  s.setValue(QStringLiteral("smart_wait"), w.smart_wait_box()->isChecked());
  s.setValue(QStringLiteral("block_size"), w.block_size_box()->text());
  s.setValue(QStringLiteral("wait_minutes"), w.wait_minutes_box()->text());
  s.setValue(QStringLiteral("block_wait"), w.block_wait_box()->text());
  s.setValue(QStringLiteral("depth"), w.depth_box()->value());
  s.setValue(QStringLiteral("depth_typed"), w.depth_typed());
  s.endGroup();

  const WatchClock& clock = w.watch().clock();
  s.beginGroup(QStringLiteral("schedule"));
  s.setValue(QStringLiteral("kind"), kind_name(clock.rule().kind));
  s.setValue(QStringLiteral("times"), daily_times_text(clock.rule().times));
  s.setValue(QStringLiteral("hours"), clock.rule().hours);
  // UTC with milliseconds, so the anchor reads back as the same instant in any time zone.
  s.setValue(QStringLiteral("anchor"), clock.anchor().toUTC().toString(Qt::ISODateWithMs));
  s.endGroup();

  s.beginGroup(QStringLiteral("alerts"));
  s.setValue(QStringLiteral("min_move"), alerts.thresholds.min_move);
  s.setValue(QStringLiteral("top"), alerts.thresholds.top);
  s.setValue(QStringLiteral("format"), alerts.format == AlertFormat::json ? QStringLiteral("json") : QStringLiteral("text"));
  s.endGroup();

  const HistoryWindowChoices choices = w.history_choices();
  s.beginGroup(QStringLiteral("history_window"));
  s.setValue(QStringLiteral("geometry"), choices.geometry);
  s.setValue(QStringLiteral("run"), static_cast<qlonglong>(choices.run_id));
  s.setValue(QStringLiteral("keywords"), choices.keywords);
  s.endGroup();

  // sync writes now, so status() reports this write's failure.
  s.sync();
  if (s.status() != QSettings::NoError) return QStringLiteral("无法写入 ") + settings_path();
  return {};
}

}  // namespace korvalo
