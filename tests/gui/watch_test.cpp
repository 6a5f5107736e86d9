// The window keeping watch: the schedule's arithmetic (daily times, every N
// hours, a machine that slept through due times), a due schedule starting a
// run in a window left alone and waiting for a run under way, the question
// on closing with a schedule on and the tray's menu; the settings kept from
// one session to the next (the proxy list private, its passwords masked in
// the proxy window), and the child windows opening centred.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string_view>

#include "gui_fixture.h"
#include "tests/support/result_page.h"
#include "tests/support/test_engine.h"
#include "ui/qt_text.h"
#include "ui/run_control.h"
#include "ui/schedule_window.h"
#include "ui/site_list_window.h"
#include "ui/watch_schedule.h"
#include "ui/window_look.h"
#include "ui/window_alerts.h"
#include "ui/window_memory.h"
#include "ui/window_watch.h"

namespace korvalo::test {
namespace {

QDateTime at(const char* local) { return QDateTime::fromString(QString::fromUtf8(local), Qt::ISODate); }

WatchRule daily(std::vector<QTime> times) {
  WatchRule rule;
  rule.kind = WatchRule::Kind::daily;
  rule.times = std::move(times);
  return rule;
}

WatchRule every_hours(int hours) {
  WatchRule rule;
  rule.kind = WatchRule::Kind::every_hours;
  rule.hours = hours;
  return rule;
}

TEST(WatchSchedule, DailyTimesAreReadSortedAndOnce) {
  struct Case {
    const char* text;
    const char* times;  // as written back; nullptr: refused
  };
  const Case cases[] = {
      {"08:00", "08:00"},
      {"20:30 8:05，08:05、23:59；0:00", "00:00 08:05 20:30 23:59"},
      {" 07：15 ", "07:15"},
      {"24:00", nullptr},
      {"08:60", nullptr},
      {"8", nullptr},
      {"08:00 x", nullptr},
      {"  ", nullptr},
  };
  for (const Case& c : cases) {
    QString error;
    const std::optional<std::vector<QTime>> times = parse_daily_times(QString::fromUtf8(c.text), error);
    if (c.times == nullptr) {
      EXPECT_FALSE(times) << c.text;
      EXPECT_FALSE(error.isEmpty()) << c.text;
    } else {
      ASSERT_TRUE(times) << c.text << ": " << error.toStdString();
      EXPECT_EQ(daily_times_text(*times), QString::fromUtf8(c.times)) << c.text;
    }
  }
}

TEST(WatchSchedule, NextDueIsTheFirstAfterTheAnchor) {
  struct Case {
    WatchRule rule;
    const char* anchor;
    const char* due;  // nullptr: never
  };
  const Case cases[] = {
      {daily({QTime(8, 0)}), "2026-03-10T07:59:59", "2026-03-10T08:00:00"},
      {daily({QTime(8, 0)}), "2026-03-10T08:00:00", "2026-03-11T08:00:00"},
      {daily({QTime(8, 0), QTime(20, 30)}), "2026-03-10T08:00:10", "2026-03-10T20:30:00"},
      {daily({QTime(8, 0), QTime(20, 30)}), "2026-03-10T21:00:00", "2026-03-11T08:00:00"},
      {daily({QTime(0, 0)}), "2026-12-31T23:59:00", "2027-01-01T00:00:00"},
      {every_hours(6), "2026-03-10T07:15:00", "2026-03-10T13:15:00"},
      {every_hours(24 * 7), "2026-02-27T10:00:00", "2026-03-06T10:00:00"},
      {every_hours(0), "2026-03-10T07:15:00", nullptr},
      {daily({}), "2026-03-10T07:15:00", nullptr},
      {WatchRule{}, "2026-03-10T07:15:00", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<QDateTime> due = next_due_after(c.rule, at(c.anchor));
    if (c.due == nullptr) {
      EXPECT_FALSE(due) << c.anchor;
    } else {
      ASSERT_TRUE(due) << c.anchor;
      EXPECT_EQ(*due, at(c.due)) << c.anchor;
    }
  }
}

TEST(WatchSchedule, ARunMissedWhileAsleepIsTakenOnceOnWake) {
  struct Case {
    WatchRule rule;
    const char* set_at;
    const char* wake;        // the first check after the sleep, with due times passed
    const char* next_after;  // the due time then waited for
  };
  const Case cases[] = {
      // Three days asleep across six daily times: one run at wake.
      {daily({QTime(8, 0), QTime(20, 0)}), "2026-03-10T07:00:00", "2026-03-13T09:30:00", "2026-03-13T20:00:00"},
      // Every hour, asleep for ten: one run, the next an hour after it.
      {every_hours(1), "2026-03-10T07:00:00", "2026-03-10T18:10:00", "2026-03-10T19:10:00"},
  };
  for (const Case& c : cases) {
    WatchClock clock;
    clock.set_rule(c.rule, at(c.set_at));
    EXPECT_FALSE(clock.take_due(at(c.set_at).addSecs(30))) << c.set_at;
    EXPECT_TRUE(clock.take_due(at(c.wake))) << c.wake;
    EXPECT_FALSE(clock.take_due(at(c.wake).addSecs(30))) << c.wake << ": a missed run is made up once";
    EXPECT_EQ(clock.next_due(), at(c.next_after)) << c.wake;
    EXPECT_TRUE(clock.take_due(at(c.next_after))) << c.next_after;
  }

  // Off: never due; a restored anchor in the past is due at once.
  WatchClock off;
  off.set_rule(WatchRule{}, at("2026-03-10T07:00:00"));
  EXPECT_FALSE(off.on());
  EXPECT_FALSE(off.take_due(at("2030-01-01T00:00:00")));
  WatchClock restored;
  restored.restore(daily({QTime(8, 0)}), at("2026-03-09T08:00:05"));
  EXPECT_TRUE(restored.take_due(at("2026-03-10T12:00:00")));
}

constexpr const char* kTarget = "www.target.example";

class WatchTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    setenv("KORVALO_ENGINE_HOST", engine_.host().c_str(), 1);
    w().run_control().set_time_scale(0.001);
    w().watch().set_clock_source([this] { return now_; });
    w().watch().set_tray_available(true);
    QObject::connect(&w(), &MainWindow::closing, [this] { ++closings_; });
    ResultPageSpec page = numbered_results(10);
    page.results[2].shown = std::string(kTarget) + "/page.html";
    engine_.set_default_answer(SearchAnswer{SearchAnswer::Kind::page, page});
    w().domain_box()->setText(QString::fromUtf8(kTarget));
    w().landing_box()->setChecked(false);
    set_box_text(w().keyword_box(), QStringLiteral("甲\r\n乙"));
    wait_for_ranks_at_last_row(w());
  }

  std::size_t searches() const { return engine_.search_requests().size(); }

  TestEngine engine_;
  QDateTime now_ = at("2026-03-10T07:59:00");
  int closings_ = 0;
};

TEST_F(WatchTest, DueScheduleRunsTheWindowsSettingsOnceAndWaitsForARunUnderWay) {
  EXPECT_EQ(w().watch_label()->text(), QStringLiteral("定时：关"));
  ScheduleWindow* schedule = w().watch().open_schedule_window();
  schedule->on_box()->setChecked(true);
  schedule->daily_button()->setChecked(true);
  schedule->times_box()->setText(QStringLiteral("08:00"));
  schedule->ok_button()->click();
  EXPECT_FALSE(schedule->isVisible());
  EXPECT_EQ(w().watch_label()->text(), QStringLiteral("定时：下次 03-10 08:00"));

  // Not yet due: nothing happens.
  now_ = at("2026-03-10T07:59:40");
  w().watch().check();
  EXPECT_EQ(searches(), 0u);

  // Due: the run of the window's inputs, as if the button were pressed.
  now_ = at("2026-03-10T08:00:20");
  w().watch().check();
  ASSERT_TRUE(pump_until([&] { return w().status_label()->text() == QStringLiteral("查询已完成！"); }));
  EXPECT_EQ(searches(), 2u);
  EXPECT_EQ(w().single_site_table().cell(0, 2), "3");
  EXPECT_EQ(w().single_site_table().cell(1, 2), "3");
  EXPECT_EQ(w().watch_label()->text(), QStringLiteral("定时：下次 03-11 08:00"));
  EXPECT_TRUE(w().watch().last_summary().startsWith(QStringLiteral("上次查询：2026-03-10 08:00 已完成，关键词 2 个")))
      << w().watch().last_summary().toStdString();
  pump_until([&] { return !w().run_control().running(); });
  now_ = at("2026-03-10T08:00:50");
  w().watch().check();
  EXPECT_EQ(searches(), 2u) << "one run per due time";

  // The next due time comes during a run the user started: the run goes on,
  // and the scheduled one starts when it has left.
  bool checked_during = false;
  QObject::connect(&w().run_control(), &RunControl::row_handed_over, [&](int row) {
    if (row != 1 || checked_during) return;
    EXPECT_TRUE(w().run_control().running());
    checked_during = true;
    now_ = at("2026-03-11T08:00:05");
    w().watch().check();
    EXPECT_TRUE(w().watch().run_pending());
    EXPECT_EQ(w().start_button()->text(), QStringLiteral("暂停查询")) << "the run under way is not interrupted";
  });
  w().start_button()->click();
  EXPECT_TRUE(checked_during);
  EXPECT_TRUE(pump_until([&] { return searches() == 6u && !w().run_control().running(); }))
      << searches() << " pending " << w().watch().run_pending() << " running " << w().run_control().running() << " "
      << w().start_button()->text().toStdString() << " " << w().status_label()->text().toStdString();
  EXPECT_FALSE(w().watch().run_pending());
  EXPECT_EQ(w().status_label()->text(), QStringLiteral("查询已完成！"));
  EXPECT_TRUE(messages().isEmpty()) << messages().join(QStringLiteral(" | ")).toStdString();
}

TEST_F(WatchTest, ClosingWithAScheduleOnAsksToKeepWatchingInTheTray) {
  // Without a schedule the window simply closes.
  w().close();
  EXPECT_EQ(closings_, 1);
  EXPECT_TRUE(messages().isEmpty());

  ProgramState second_state;
  MainWindow second(second_state);
  second.message_boxes().set_standing_answer(Answer::ok);
  QObject::connect(&second, &MainWindow::closing, [this] { ++closings_; });
  second.run_control().set_time_scale(0.001);
  second.watch().set_clock_source([this] { return now_; });
  second.watch().set_tray_available(true);
  second.domain_box()->setText(QString::fromUtf8(kTarget));
  set_box_text(second.keyword_box(), QStringLiteral("甲\r\n乙"));
  wait_for_ranks_at_last_row(second);
  second.show();
  second.watch().set_rule(every_hours(6));

  // Yes: the window hides, the tray stands for it.
  second.message_boxes().set_next_answer(Answer::yes);
  second.close();
  const QStringList& asked = second.message_boxes().answered_texts();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked[0].contains(QStringLiteral("系统托盘"))) << asked[0].toStdString();
  EXPECT_EQ(closings_, 1) << "the program keeps running";
  EXPECT_FALSE(second.isVisible());
  EXPECT_TRUE(second.watch().hidden_in_tray());
  QSystemTrayIcon* tray = second.watch().tray_icon();
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(tray->toolTip().contains(QStringLiteral("下次查询：2026-03-10 13:59"))) << tray->toolTip().toStdString();
  QMenu* menu = second.watch().tray_menu();
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("打开窗口"));
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("退出"));

  // Watching while hidden: a due run starts in the hidden window.
  now_ = at("2026-03-10T14:00:00");
  second.watch().check();
  EXPECT_TRUE(pump_until([&] { return searches() == 2u && !second.run_control().running(); }));
  EXPECT_TRUE(tray->toolTip().contains(QStringLiteral("上次查询：2026-03-10 14:00 已完成"))) << tray->toolTip().toStdString();

  // The menu opens the window again.
  menu->actions()[0]->trigger();
  EXPECT_TRUE(second.isVisible());
  EXPECT_FALSE(second.watch().hidden_in_tray());

  // No: the program ends (the schedule stays set for the next start).
  second.message_boxes().set_next_answer(Answer::no);
  second.close();
  EXPECT_EQ(asked.size(), 2);
  EXPECT_EQ(closings_, 2);

  // 退出 from the tray ends it without asking.
  ProgramState third_state;
  MainWindow third(third_state);
  third.message_boxes().set_standing_answer(Answer::yes);
  QObject::connect(&third, &MainWindow::closing, [this] { ++closings_; });
  third.watch().set_tray_available(true);
  third.show();
  third.watch().set_rule(every_hours(6));
  third.close();
  EXPECT_EQ(closings_, 2);
  third.watch().tray_menu()->actions()[1]->trigger();
  EXPECT_EQ(closings_, 3);
  EXPECT_EQ(third.message_boxes().answered_texts().size(), 1) << "退出 asks nothing";
}

// One setting each: how a user sets it, and what it reads back as.
struct Setting {
  const char* name;
  std::function<void(MainWindow&)> set;
  std::function<QString(MainWindow&)> read;
};

class MemoryTest : public GuiTest {
protected:
  QTemporaryDir folder_;
};

TEST_F(MemoryTest, ARestartedWindowShowsTheSameSettings) {
  const QString proxies = QStringLiteral("http://me:s3cret@127.0.0.1:8080\r\n# spare\r\nsocks5://127.0.0.1:1080");
  QString keywords;
  for (int i = 1; i <= 3000; ++i) keywords += QStringLiteral("关键词 %1\r\n").arg(i);
  keywords += QStringLiteral("\r\n  末尾 ");
  HistoryWindowChoices history;
  history.run_id = 7;
  history.keywords = QStringList{QStringLiteral("走势"), QStringLiteral("other")};

  const Setting settings[] = {
      {"domain", [](MainWindow& m) { m.domain_box()->setText(QStringLiteral("www.例子.example")); },
       [](MainWindow& m) { return m.domain_box()->text(); }},
      {"sites and multi-site",
       [](MainWindow& m) {
         m.multi_site_box()->click();
         set_box_text(m.site_list_window()->site_box(), QStringLiteral("a.example\r\n站点.example"));
         m.site_list_window()->ok_button()->click();
       },
       [](MainWindow& m) {
         return QStringLiteral("%1 %2 %3 %4")
             .arg(m.multi_site_box()->isChecked())
             .arg(m.domain_box()->isEnabled())
             .arg(to_qstring(m.state().site_list_text), m.site_window_text());
       }},
      {"keywords", [&](MainWindow& m) { set_box_text(m.keyword_box(), keywords); },
       [](MainWindow& m) { return m.keyword_text(); }},
      {"threads", [](MainWindow& m) { m.thread_count_box()->setCurrentText(QStringLiteral("24")); },
       [](MainWindow& m) { return m.thread_count_box()->currentText(); }},
      {"engine", [](MainWindow& m) { m.engine_box()->setCurrentIndex(m.engine_box()->count() - 1); },
       [](MainWindow& m) { return m.engine_box()->currentText(); }},
      {"landing", [](MainWindow& m) { m.landing_box()->click(); },
       [](MainWindow& m) { return QString::number(m.landing_box()->isChecked()); }},
      {"interval", [](MainWindow& m) { m.interval_box()->setText(QStringLiteral("1200")); },
       [](MainWindow& m) { return m.interval_box()->text(); }},
      {"smart wait",
       [](MainWindow& m) {
         m.smart_wait_box()->click();
         m.block_size_box()->setText(QStringLiteral("20"));
         m.wait_minutes_box()->setText(QStringLiteral("7"));
       },
       [](MainWindow& m) {
         return QStringLiteral("%1 %2 %3")
             .arg(m.smart_wait_box()->isChecked())
             .arg(m.block_size_box()->text(), m.wait_minutes_box()->text());
       }},
      {"block wait", [](MainWindow& m) { m.block_wait_box()->setText(QStringLiteral("9")); },
       [](MainWindow& m) { return m.block_wait_box()->text(); }},
      {"depth", [](MainWindow& m) { m.depth_box()->setValue(350); },
       [](MainWindow& m) { return QStringLiteral("%1 %2").arg(m.depth_box()->value()).arg(m.depth_typed()); }},
      {"proxies",
       [&](MainWindow& m) {
         m.proxy_button_clicked();
         m.proxy_window()->set_proxy_text(proxies);
         m.proxy_window()->ok_button()->click();
       },
       [](MainWindow& m) { return QStringLiteral("%1 %2").arg(m.proxy_list_text()).arg(m.proxies().size()); }},
      {"schedule", [](MainWindow& m) { m.watch().set_rule(daily({QTime(8, 0), QTime(20, 30)})); },
       [](MainWindow& m) {
         const WatchRule& rule = m.watch().clock().rule();
         return QStringLiteral("%1 %2").arg(static_cast<int>(rule.kind)).arg(daily_times_text(rule.times));
       }},
      {"history window", [&](MainWindow& m) { m.set_history_choices(history); },
       [](MainWindow& m) {
         return QStringLiteral("%1 %2").arg(m.history_choices().run_id).arg(m.history_choices().keywords.join('|'));
       }},
      {"提醒",
       [](MainWindow& m) {
         AlertSettings alerts;
         alerts.webhook_url = "https://hook.example/robot/send?key=SECRET";
         alerts.thresholds = {.min_move = 3, .top = 20};
         alerts.format = AlertFormat::json;
         m.alerts().set_settings(alerts);
       },
       [](MainWindow& m) {
         const AlertSettings& a = m.alerts().settings();
         return QStringLiteral("%1 %2 %3 %4")
             .arg(QString::fromStdString(a.webhook_url))
             .arg(a.thresholds.min_move)
             .arg(a.thresholds.top)
             .arg(a.format == AlertFormat::json);
       }},
      {"place", [](MainWindow& m) { m.move(140, 90); }, [](MainWindow& m) { return QString::number(m.pos().x()) + "," + QString::number(m.pos().y()); }},
  };

  w().remember_in(folder_.path());
  ProgramState fresh_state;
  MainWindow fresh(fresh_state);
  std::vector<QString> defaults;
  for (const Setting& s : settings) defaults.push_back(s.read(fresh));
  for (const Setting& s : settings) s.set(w());
  std::vector<QString> chosen;
  for (std::size_t i = 0; i < std::size(settings); ++i) {
    chosen.push_back(settings[i].read(w()));
    // (The engine box may hold one engine only.)
    if (std::string_view(settings[i].name) == "engine" && w().engine_box()->count() == 1) continue;
    EXPECT_NE(chosen[i], defaults[i]) << settings[i].name << ": the test must change it";
  }
  EXPECT_TRUE(messages().isEmpty()) << messages().join(' ').toStdString();
  w().close();  // kept on closing

  ProgramState restarted_state;
  MainWindow restarted(restarted_state);
  restarted.remember_in(folder_.path());
  restarted.show();
  for (std::size_t i = 0; i < std::size(settings); ++i) {
    EXPECT_EQ(settings[i].read(restarted), chosen[i]) << settings[i].name;
  }
  EXPECT_FALSE(restarted.site_list_window()->isVisible()) << "the kept sites wait in their hidden window";

  // The proxy list only its owner reads; the long keyword list beside the settings, not in them.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(restarted.memory()->proxies_path()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_GT(QFile(restarted.memory()->keywords_path()).size(), 3000 * 10);
  EXPECT_LT(QFile(restarted.memory()->settings_path()).size(), 4000);
  QSettings ini(restarted.memory()->settings_path(), QSettings::IniFormat);
  EXPECT_FALSE(ini.allKeys().join(' ').contains(QStringLiteral("proxies")));
  // The webhook's token too.
  ASSERT_EQ(::stat(QFile::encodeName(restarted.memory()->webhook_path()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  QFile conf(restarted.memory()->settings_path());
  ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
  EXPECT_FALSE(conf.readAll().contains("SECRET"));

  // A kept file made wider by hand is private again after the next save.
  ASSERT_EQ(::chmod(QFile::encodeName(restarted.memory()->proxies_path()).constData(), 0644), 0);
  restarted.save_settings();
  ASSERT_EQ(::stat(QFile::encodeName(restarted.memory()->proxies_path()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// While it lives, the calling thread (the window's) lacks root's right to
// read and write any file, so that a file's mode holds for it as for a user.
class FileModesHold {
public:
  FileModesHold() { set(false); }
  ~FileModesHold() { set(true); }
  FileModesHold(const FileModesHold&) = delete;
  FileModesHold& operator=(const FileModesHold&) = delete;

private:
  static void set(bool raised) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    const std::uint32_t rights = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective = raised ? data[0].effective | (rights & data[0].permitted) : data[0].effective & ~rights;
    ::syscall(SYS_capset, &header, data);
  }
};

TEST_F(MemoryTest, AKeptListThatCannotBeReadIsLeftAloneAndToldOnce) {
  const FileModesHold modes;
  const QByteArray kept = "甲\n乙\n";
  const QString keywords = folder_.path() + QStringLiteral("/keywords.txt");
  QFile file(keywords);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kept);
  file.close();
  ASSERT_EQ(::chmod(QFile::encodeName(keywords).constData(), 0200), 0);
  ASSERT_FALSE(QFile(keywords).open(QIODevice::ReadOnly)) << "the test needs a file it cannot read";

  w().remember_in(folder_.path());
  ASSERT_EQ(messages().size(), 1);
  EXPECT_TRUE(messages()[0].contains(keywords)) << messages()[0].toStdString();
  set_box_text(w().keyword_box(), QStringLiteral("typed"));
  w().save_settings();
  w().save_settings();
  EXPECT_EQ(messages().size(), 1) << messages().join(' ').toStdString();

  // The other kept files are saved as ever; the list is as it was.
  EXPECT_TRUE(QFile::exists(w().memory()->proxies_path()));
  ASSERT_EQ(::chmod(QFile::encodeName(keywords).constData(), 0600), 0);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), kept);
}

TEST(ProxyMasking, PasswordsShowAsStarsAndNothingElseChanges) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"http://me:s3cret@10.0.0.1:8080", "http://me:***@10.0.0.1:8080"},
      {"socks5h://u:p%40ss@host\r\n# c:x@y\r\n\r\nhttps://h:443", "socks5h://u:***@host\r\n# c:x@y\r\n\r\nhttps://h:443"},
      {"http://me:a@b@host/path@x", "http://me:***@host/path@x"},
      {"http://me@host:81", "http://me@host:81"},
      {"me:pw@host:3128", "me:***@host:3128"},
      {"http://host:81", "http://host:81"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_proxy_passwords(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
}

TEST_F(GuiTest, ProxyWindowMasksPasswordsUnlessShown) {
  const QString list = QStringLiteral("http://me:s3cret@127.0.0.1:8080\r\nhttp://127.0.0.1:8081");
  w().proxy_button_clicked();
  ProxyWindow* proxies = w().proxy_window();
  EXPECT_FALSE(proxies->show_password_box()->isChecked());
  proxies->set_proxy_text(list);
  EXPECT_EQ(box_text(proxies->proxy_box()), QStringLiteral("http://me:***@127.0.0.1:8080\r\nhttp://127.0.0.1:8081"));
  EXPECT_TRUE(proxies->proxy_box()->isReadOnly());
  EXPECT_EQ(proxies->proxy_text(), list);

  proxies->show_password_box()->click();
  EXPECT_EQ(box_text(proxies->proxy_box()), list);
  EXPECT_FALSE(proxies->proxy_box()->isReadOnly());
  // Edited in the clear, masked again when hidden; the edit is what is used.
  const QString edited = QStringLiteral("http://me:n3w@127.0.0.1:8080");
  set_box_text(proxies->proxy_box(), edited);
  proxies->show_password_box()->click();
  EXPECT_EQ(box_text(proxies->proxy_box()), QStringLiteral("http://me:***@127.0.0.1:8080"));
  proxies->ok_button()->click();
  EXPECT_EQ(w().proxy_list_text(), edited);
  ASSERT_EQ(w().proxies().size(), 1u);
  EXPECT_EQ(w().proxies()[0].password, "n3w");
}

TEST_F(GuiTest, ChildWindowsOpenCentredOverTheMainWindow) {
  const QRect screen = w().screen()->availableGeometry();
  w().move(screen.center() - w().rect().center());
  const QPoint centre = w().frameGeometry().center();
  w().proxy_button_clicked();
  w().multi_site_box()->click();
  w().watch().open_schedule_window();
  w().alerts().show_moves();
  w().alerts().edit_settings();
  for (QWidget* child : std::initializer_list<QWidget*>{w().proxy_window(), w().site_list_window(),
                                                         w().watch().schedule_window(), w().alerts().moves_window(),
                                                         w().alerts().settings_dialog()}) {
    ASSERT_NE(child, nullptr);
    const std::string name = child->objectName().toStdString();
    EXPECT_TRUE(child->isVisible()) << name;
    // Centred (give or take the frame the platform adds on showing), or,
    // wider or taller than the screen, kept on it from its edge.
    const QRect frame = child->frameGeometry();
    if (frame.width() <= screen.width()) {
      EXPECT_LE(std::abs(frame.center().x() - centre.x()), 3) << name;
    } else {
      EXPECT_EQ(frame.left(), screen.left()) << name;
    }
    if (frame.height() <= screen.height()) {
      EXPECT_LE(std::abs(frame.center().y() - centre.y()), 3) << name;
    } else {
      EXPECT_EQ(frame.top(), screen.top()) << name;
    }
  }
}

}  // namespace
}  // namespace korvalo::test
