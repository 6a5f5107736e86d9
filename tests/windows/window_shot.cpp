// Photographs a window of another Windows program: waits (up to a minute)
// for a shown top-level window whose title starts with the given text, lets
// it paint, saves the screen's part it covers as a PNG, and asks the window
// to close. Exit status 0 when the picture is saved.
//
//   window_shot.exe TITLE_START OUTPUT.png

#include <windows.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QThread>

#include <cstdio>
#include <string>

namespace {

struct Search {
  std::wstring title_start;
  HWND found = nullptr;
};

BOOL CALLBACK look_at(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  if (!IsWindowVisible(window)) return TRUE;
  wchar_t title[512] = {};
  GetWindowTextW(window, title, 512);
  if (std::wstring(title).rfind(search->title_start, 0) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: window_shot TITLE_START OUTPUT.png\n");
    return 2;
  }
  Search search{args[1].toStdWString()};
  for (int tries = 0; tries < 600 && search.found == nullptr; ++tries) {
    EnumWindows(look_at, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) QThread::msleep(100);
  }
  if (search.found == nullptr) {
    std::fprintf(stderr, "window_shot: no window titled %s appeared\n", qPrintable(args[1]));
    return 1;
  }
  // The window's first paint and its history's start.
  QThread::msleep(3000);
  RECT place{};
  GetWindowRect(search.found, &place);
  const QPixmap screen = app.primaryScreen()->grabWindow(0);
  const QPixmap shot = screen.copy(place.left, place.top, place.right - place.left, place.bottom - place.top);
  const bool saved = !shot.isNull() && shot.save(args[2], "PNG");
  PostMessageW(search.found, WM_CLOSE, 0, 0);
  if (!saved) {
    std::fprintf(stderr, "window_shot: the picture was not saved to %s\n", qPrintable(args[2]));
    return 1;
  }
  return 0;
}
