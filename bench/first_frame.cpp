// Watches an X display for a program's first drawn window, for the start benchmark
// (bench/start.sh): the top-level window named TITLE, shown, and the pixel at X from its left and
// Y from its bottom in the colour RRGGBB, which the program draws in its first frame and which
// is nowhere before it. Polls the server every millisecond, so it sees what a player would,
// whatever the toolkit (Qt on X11, or Wine's windows).
//   first_frame SINCE_NS PID TITLE X Y RRGGBB
// SINCE_NS: when the program was started (nanoseconds since the epoch, `date +%s%N`); PID: its
// process, to stop waiting when it ends. Prints "<shown> <drawn>" in seconds since SINCE_NS.
// Exits 1 when the program ended first or nothing was drawn within two minutes.
#include <fmt/format.h>
#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace {

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> own(Reply* reply) {
    return Owned<Reply>(reply, &std::free);
}

double seconds_since(std::int64_t since_ns) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - since_ns) /
           1e9;
}

class Display {
public:
    Display() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("no X display");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        net_wm_name_ = atom("_NET_WM_NAME");
        utf8_ = atom("UTF8_STRING");
    }
    ~Display() { xcb_disconnect(connection_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // The shown top-level window named `title`, or XCB_NONE.
    xcb_window_t shown_window(std::string_view title) {
        auto tree = own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (!tree) return XCB_NONE;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const auto window = children[i];
            auto attributes = own(xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, window), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            if (name(window, net_wm_name_, utf8_) == title ||
                name(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) == title)
                return window;
        }
        return XCB_NONE;
    }

    // The colour (0xRRGGBB) at x from the window's left and y from its bottom, or -1 when the
    // window cannot be read (gone, or not shown any more).
    long pixel(xcb_window_t window, int x, int y) {
        auto geometry =
            own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        if (!geometry || x >= geometry->width || y > geometry->height) return -1;
        auto image = own(xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(geometry->height - y), 1, 1, ~0U),
            nullptr));
        if (!image || xcb_get_image_data_length(image.get()) < 3) return -1;
        const std::uint8_t* bgr = xcb_get_image_data(image.get());  // 24-bit depth: B, G, R, pad
        return (static_cast<long>(bgr[2]) << 16) | (static_cast<long>(bgr[1]) << 8) | bgr[0];
    }

private:
    xcb_atom_t atom(const char* name) {
        auto reply = own(xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::string_view(name).size()), name),
            nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    std::string name(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        auto reply = own(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, type, 0, 256), nullptr));
        if (!reply) return {};
        return {static_cast<const char*>(xcb_get_property_value(reply.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t net_wm_name_ = XCB_ATOM_NONE;
    xcb_atom_t utf8_ = XCB_ATOM_NONE;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s SINCE_NS PID TITLE X Y RRGGBB\n", argv[0]);
        return 2;
    }
    const std::int64_t since = std::stoll(argv[1]);
    const auto pid = static_cast<pid_t>(std::stol(argv[2]));
    const std::string title = argv[3];
    const int x = std::stoi(argv[4]);
    const int y = std::stoi(argv[5]);
    const long colour = std::stol(argv[6], nullptr, 16);
    try {
        Display display;
        xcb_window_t window = XCB_NONE;
        double shown = 0;
        while (seconds_since(since) < 120 && kill(pid, 0) == 0) {
            if (window == XCB_NONE && (window = display.shown_window(title)) != XCB_NONE)
                shown = seconds_since(since);
            if (window != XCB_NONE) {
                const long drawn = display.pixel(window, x, y);
                if (drawn == colour) {
                    fmt::print("{:.4f} {:.4f}\n", shown, seconds_since(since));
                    return 0;
                }
                if (drawn < 0) window = XCB_NONE;  // gone: a later window of that name is the one
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::fprintf(stderr, "first_frame: no window \"%s\" drawn (%s)\n", title.c_str(),
                     window == XCB_NONE ? "none shown" : "shown, never drawn");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "first_frame: %s\n", e.what());
    }
    return 1;
}
