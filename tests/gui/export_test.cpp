// The export button of a real main window: the bytes of the file in both
// modes, the save dialog (its answers through the window's dialog seam, and
// once the real dialog), cancel and failure.

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "gui_fixture.h"
#include "run/csv_export.h"
#include "ui/qt_text.h"
#include "ui/window_look.h"

namespace korvalo::test {
namespace {

Text gb(const char* utf8) { return to_text(QString::fromUtf8(utf8)); }

const Text kTop = Text(csv_banner) + "\r\n\r\n";
const Text kSingleHeader = gb("序号,关键词,排名,URL");
const Text kMultiHeader = gb("序号,关键词,");

class ExportTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
  }

  QString path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

  // One click on "导出列表" with `typed` as the name the user types.
  void export_as(const QString& typed) {
    w().export_dialog().set_next_file_name(typed);
    w().export_button()->click();
  }

  static Text file_bytes(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return "<missing>";
    const QByteArray bytes = in.readAll();
    return Text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }

  void import(ResultTableModel& table, const char* keywords) {
    set_box_text(w().keyword_box(), QString::fromUtf8(keywords));
    w().import_keywords();
    ASSERT_GT(table.row_count(), 0);
  }

  QTemporaryDir dir_;
};

TEST_F(ExportTest, SingleSiteFileHoldsTheListAsItStands) {
  // No rows: the file ends with the header, without a line end.
  export_as(path("empty"));
  EXPECT_EQ(file_bytes(path("empty.csv")), kTop + kSingleHeader);
  EXPECT_EQ(messages(), QStringList{QStringLiteral("导出成功")});

  // A ranked row whose keyword holds a comma and whose landing address starts
  // with "=", an unranked row, and a row still being queried (empty cells).
  ResultTableModel& table = w().single_site_table();
  import(table, "红,蓝\r\n中\r\n慢");
  table.set_cell(0, 2, "3");
  table.set_cell(0, 3, "=HYPERLINK(\"http://evil.example\")");
  table.set_cell(1, 2, "-");
  table.set_cell(1, 3, " ");
  export_as(path("rows.csv"));
  EXPECT_EQ(file_bytes(path("rows.csv")),
            kTop + kSingleHeader + "\r\n1," + gb("\"红,蓝\"") + ",3,\"'=HYPERLINK(\"\"http://evil.example\"\")\"" +
                "\r\n2," + gb("中") + ",-, " + "\r\n3," + gb("慢") + ",,");
}

TEST_F(ExportTest, MultiSiteFileHasASiteColumnPerSiteOfTheLastRun) {
  // Before any multi-site run: no sites, no rows; the single-site rows are
  // not what the checked box exports.
  import(w().single_site_table(), "x");
  w().multi_site_box()->click();
  ASSERT_NE(w().site_list_window(), nullptr);
  export_as(path("before"));
  EXPECT_EQ(file_bytes(path("before.csv")), kTop + kMultiHeader + "\r\n");

  // The sites A and B as a run sets them up, then two ranked rows.
  set_box_text(w().site_list_window()->site_box(), QStringLiteral("a.example\r\nb.example"));
  w().site_list_window()->ok_button()->click();
  w().build_site_columns();
  ResultTableModel& table = w().multi_site_table();
  import(table, "k,1\r\nk2");
  table.set_cell(0, 2, "3");
  table.set_cell(0, 3, "-");
  table.set_cell(1, 2, "-");
  table.set_cell(1, 3, "10");
  export_as(path("sites.csv"));
  EXPECT_EQ(file_bytes(path("sites.csv")),
            kTop + kMultiHeader + "a.example,b.example,\r\n1,\"k,1\",3,-,\r\n2,k2,-,10,\r\n");
  EXPECT_EQ(messages(), (QStringList{"导出成功", "导出成功"}));
}

TEST_F(ExportTest, DialogOffersTheLastNameAndCancelOrFailureSayNothing) {
  QFile old(path("out.csv"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write(QByteArray(5000, 'x'));
  old.close();

  export_as(path("out"));                 // completed to out.csv, replaced without a question
  export_as(path("second.txt"));          // an extension of its own stays
  w().export_dialog().set_next_cancel();  // the user cancels
  w().export_button()->click();
  export_as(path("no/such/folder/x.csv"));  // cannot be opened

  const std::deque<QString> offered{"", path("out.csv"), path("second.txt"), path("second.txt")};
  EXPECT_EQ(w().export_dialog().offered_names(), offered);
  EXPECT_EQ(file_bytes(path("out.csv")), kTop + kSingleHeader);
  EXPECT_EQ(file_bytes(path("second.txt")), kTop + kSingleHeader);
  EXPECT_EQ(messages(), (QStringList{"导出成功", "导出成功"}));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
            (QStringList{"out.csv", "second.txt"}));
}

// A name that is a link (a list kept on a share): the file it names gets the
// list, and the link stays a link.
TEST_F(ExportTest, AnExportOntoALinkWritesTheFileItNames) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("share")));
  QFile old(path("share/ranks.csv"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write(QByteArray(5000, 'x'));
  old.close();
  ASSERT_TRUE(QFile::link(QStringLiteral("share/ranks.csv"), path("ranks.csv")));

  export_as(path("ranks.csv"));
  EXPECT_EQ(QFileInfo(path("ranks.csv")).symLinkTarget(), path("share/ranks.csv"));
  EXPECT_EQ(file_bytes(path("share/ranks.csv")), kTop + kSingleHeader);
  EXPECT_EQ(messages(), QStringList{QStringLiteral("导出成功")});
  EXPECT_EQ(QDir(path("share")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("ranks.csv")});
}

// The toolkit's own dialog, answered by hand: one type "csv", the default
// extension, no overwrite question, and the last name offered again.
TEST_F(ExportTest, RealSaveDialogIsSetUpForTheExport) {
  QStringList filters;
  QString suffix;
  bool asks_before_overwrite = true;
  QStringList offered;
  int shown = 0;
  auto answer = [&](const QString& typed) {
    QTimer::singleShot(0, [&, typed] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) {
        ADD_FAILURE() << "no save dialog";
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        return;
      }
      ++shown;
      filters = dialog->nameFilters();
      suffix = dialog->defaultSuffix();
      asks_before_overwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
      offered << dialog->selectedFiles().value(0);
      dialog->selectFile(typed);
      static_cast<QDialog*>(dialog)->accept();  // the "Save" button
    });
  };

  answer(path("real"));
  w().export_button()->click();
  answer(path("real.csv"));
  w().export_button()->click();

  EXPECT_EQ(shown, 2);
  EXPECT_EQ(filters, QStringList{"csv (*.csv)"});
  EXPECT_EQ(suffix, QStringLiteral("csv"));
  EXPECT_FALSE(asks_before_overwrite);
  ASSERT_EQ(offered.size(), 2);
  EXPECT_EQ(offered[1], path("real.csv"));
  EXPECT_EQ(file_bytes(path("real.csv")), kTop + kSingleHeader);
  EXPECT_EQ(messages(), (QStringList{"导出成功", "导出成功"}));
}

}  // namespace
}  // namespace korvalo::test
