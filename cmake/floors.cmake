# The floors of the program, bottom up. A file may include the headers of its own floor and of
# the floors below it, never those of a floor above: the platform layer cannot see the engine,
# the engine cannot see the widgets. cmake/check_floors.cmake holds every include of the
# program's folders against this table (the test "floors", label lint); the README's layout
# table shows it.
#
# Each floor names its files by patterns relative to the project root, "*" standing for any
# part of a name. A file belongs to the highest floor with a pattern that matches it. A file of
# the program's folders that no pattern matches fails the check: every new file takes a floor.
set(LORV_FLOORS base platform engine widgets entry)

# What every layer uses: the error type, text helpers, JSON parsing with its depth limit, paths.
set(LORV_FLOOR_base "base/*")
# The operating system: one header, a Linux and a Windows implementation.
set(LORV_FLOOR_platform "platform/*")
# Plain C++ without widgets, tested without a window: settings, log, lock and elevation; the
# update engine; the client launch; the news feed.
set(LORV_FLOOR_engine "app/*" "update/*" "launch/*" "news/news_client.*")
# Qt Widgets on the UI thread: the theme, the window, its parts, the news cards, their images
# and the news panel.
set(LORV_FLOOR_widgets "ui/*" "news/news_card.*" "news/news_panel.*" "news/image_*")
# The program's start and end: the only floor that sees everything.
set(LORV_FLOOR_entry "app/main.cpp" "app/entry.*" "app/toolkit.*")

# The folders these floors cover.
set(LORV_FLOOR_FOLDERS base platform app update launch news ui)
