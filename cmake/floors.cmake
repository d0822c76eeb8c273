# The floors of the program, bottom up: each is one folder and one library of the build
# (lorv_<folder>; the top floor, app/, is the program itself). A file may include the headers
# of its own floor and of the floors below it, never those of a floor above: the platform layer
# cannot see the engine, the engine cannot see the widgets. The build adds the folders in this
# order; cmake/check_floors.cmake holds every include of the program's folders against it (the
# test "floors", label lint); the README's layout table shows it.
#
#   base      the error type, text helpers, JSON text, the proxy rules
#   platform  the operating system by concern: a header each, a Linux and a Windows file each
#   frame     settings, the log, the single-instance lock, the privilege check
#   net       the HTTP session, its retry policy and proxy routes
#   launch    the client launch and the session file
#   news      the news feed and its cache
#   update    the manifest, the integrity check, the downloader, the update run
#   ui        Qt Widgets on the UI thread: the window, its parts, the news cards (ui/news/)
#   app       the program's start and end: the only floor that sees everything
set(LORV_FLOORS base platform frame net launch news update ui app)
