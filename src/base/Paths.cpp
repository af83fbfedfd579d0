/*
 * Splits a path at its slashes into a list, where a leading "/" stays as its own component to mark
 * an absolute path. Standardizing and dropping the last component edit that list and join it
 * again, which collapses repeated slashes; removing an extension and appending cut or extend the
 * given text, so inner slashes stay.
 */
#include "base/Paths.h"

namespace jm {

std::vector<std::string> pathComponents(std::string_view path)
{
    std::vector<std::string> components;
    if (!path.empty() && path.front() == '/')
        components.emplace_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        // Empty pieces are skipped: "a//b/" gives "a" and "b".
        if (end > start)
            components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

std::string joinPathComponents(const std::vector<std::string>& components)
{
    std::string path;
    for (const auto& component : components) {
        if (component == "/") {
            path = "/";
            continue;
        }
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += component;
    }
    return path;
}

std::string standardizePath(std::string_view path)
{
    bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> kept;
    for (auto& component : pathComponents(path)) {
        if (component == "/" || component == ".")
            continue;
        // A ".." cancels the kept name before it. With none left, a relative path keeps it and an
        // absolute one drops it: "a/../../b" becomes "../b", "/../b" becomes "/b".
        if (component == "..") {
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(component);
            continue;
        }
        kept.push_back(std::move(component));
    }
    if (absolute)
        kept.insert(kept.begin(), "/");
    std::string result = joinPathComponents(kept);
    // "a/.." cancels out to nothing and reads as "."; only an empty input stays empty.
    if (result.empty() && !path.empty())
        return absolute ? "/" : ".";
    return result;
}

std::string lastPathComponent(std::string_view path)
{
    auto components = pathComponents(path);
    return components.empty() ? std::string() : components.back();
}

std::string pathExtension(std::string_view path)
{
    std::string last = lastPathComponent(path);
    auto dot = last.rfind('.');
    // A leading or final dot starts no extension: ".profile" and "name." have none.
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size())
        return {};
    return last.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view path)
{
    std::string extension = pathExtension(path);
    std::string trimmed(path);
    // The extension must end the text before it is cut by length: "dir.txt/" becomes "dir.txt",
    // then "dir".
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    if (extension.empty())
        return trimmed;
    return trimmed.substr(0, trimmed.size() - extension.size() - 1);
}

std::string deletingLastPathComponent(std::string_view path)
{
    auto components = pathComponents(path);
    // The root is its own parent; a lone relative name leaves an empty text.
    if (components.size() <= 1)
        return components.empty() || components.front() != "/" ? std::string() : std::string("/");
    components.pop_back();
    return joinPathComponents(components);
}

std::string appendingPathComponent(std::string_view path, std::string_view component)
{
    std::string result(path);
    if (!result.empty() && result.back() != '/')
        result += '/';
    result += component;
    return result;
}

} // namespace jm
