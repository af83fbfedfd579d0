#include "platform/desktop/SwayWindows.h"

#include <gtest/gtest.h>

namespace jm::platform {
namespace {

using Window = SwayWindows::Window;

// A layout tree as sway writes it, cut down to what is read: outputs and workspaces have no
// process; windows lie among the tiled and the floating nodes, at any depth.
TEST(SwayWindows, EveryWindowOfTheTreeWithItsProcess)
{
    const char* tree = R"({"id": 1, "type": "root", "nodes": [
        {"type": "output", "name": "__i3", "nodes": [{"type": "workspace", "nodes": []}]},
        {"type": "output", "name": "HEADLESS-1", "rect": {"x": 0, "y": 0}, "nodes": [
            {"type": "workspace", "name": "1", "focused": false, "nodes": [
                {"type": "con", "layout": "splith", "pid": null, "nodes": [
                    {"type": "con", "pid": 41, "app_id": "foot", "focused": true, "nodes": []},
                    {"type": "con", "pid": 42, "app_id": null,
                     "window_properties": {"class": "Xmessage", "instance": "xmessage"}, "nodes": []}]}],
             "floating_nodes": [
                {"type": "floating_con", "pid": 43, "app_id": "caf\u00e9 \ud83d\ude00\n\"x\"", "focused": false,
                 "marks": [], "percent": 0.5e0, "nodes": []}]}]}]})";
    auto windows = windowsOfLayoutTree(tree);
    ASSERT_TRUE(windows);
    EXPECT_EQ(*windows,
        (std::vector<Window> {{41, "foot", true}, {42, "Xmessage", false},
            {43, "caf\xc3\xa9 \xf0\x9f\x98\x80\n\"x\"", false}}));
}

TEST(SwayWindows, WhatIsNoTreeGivesNone)
{
    for (const char* text : {"", "[]", "{\"nodes\": [}", "{\"a\": tru}", "{\"a\": \"\\q\"}", "{\"a\": 1} x",
             "{\"a\": \"unterminated}", "{\"a\": 1e999}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(windowsOfLayoutTree(text));
    }
    // Nesting deeper than any layout is refused rather than followed to the end of the stack.
    std::string deep = "{\"nodes\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(windowsOfLayoutTree(deep));
    // A process that is no whole positive number is no window's.
    auto odd = windowsOfLayoutTree(R"({"nodes": [{"pid": 0}, {"pid": -3}, {"pid": 2.5}, {"pid": "7"}]})");
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->empty());
}

TEST(SwayWindows, NothingServesAMissingSocket)
{
    EXPECT_FALSE(SwayWindows::connect("/nonexistent/sway-ipc.sock"));
    EXPECT_FALSE(SwayWindows::connect(std::string(200, 'x')));
}

} // namespace
} // namespace jm::platform
