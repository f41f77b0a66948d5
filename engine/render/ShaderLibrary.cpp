/*
 * Catalogues the embedded shader files by name and builds a shader's text when it is first
 * requested. MakeRecipes scans the files once, on the first lookup, and notes for each name which
 * file it comes from and which defines it needs. FindEmbeddedShader looks a name up there, lets
 * Make assemble the bytes and keeps them in a cache guarded by a mutex, while BuiltInShaderNames
 * reads the catalogue without building anything.
 */
#include "render/ShaderLibrary.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

namespace Zelta {

namespace {

// How a built-in name is made: the file's own text, or a template's text
// with the variant's #defines after its #version line.
struct Recipe {
    // Points into the array behind EmbeddedShaderFiles, which therefore has to stay in place for
    // the life of the process.
    const EmbeddedShaderFile* file = nullptr;
    bool variant = false;
    std::string defines;
};

// Keeps empty pieces: "a||b" split at '|' gives "a", "" and "b", and an empty text gives one empty
// piece. The pieces are views, valid only as long as the text behind them.
std::vector<std::string_view> Words(std::string_view text, char separator)
{
    std::vector<std::string_view> words;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Words separated by runs of spaces, none empty.
std::vector<std::string_view> SpacedWords(std::string_view text)
{
    std::vector<std::string_view> words;
    for (std::string_view word : Words(text, ' '))
        if (!word.empty()) words.push_back(word);
    return words;
}

// "SWITCH" defines it as 1; "SWITCH=value" as the value.
std::string DefineLine(std::string_view word)
{
    // Only the first '=' separates, so "A=B=C" defines A as "B=C".
    const size_t equals = word.find('=');
    if (equals == std::string_view::npos) return "#define " + std::string(word) + " 1\n";
    return "#define " + std::string(word.substr(0, equals)) + " " + std::string(word.substr(equals + 1)) + "\n";
}

std::string Defines(const std::vector<std::string_view>& switches)
{
    std::string defines;
    for (std::string_view word : switches) defines += DefineLine(word);
    return defines;
}

// The rest of the line after marker, for every line that starts with it.
std::vector<std::string_view> MarkedLines(std::string_view text, std::string_view marker)
{
    std::vector<std::string_view> lines;
    for (std::string_view line : Words(text, '\n')) {
        // The marker must stand at the very start of the line; an indented one is not found. A
        // line shorter than the marker yields a shorter view and simply does not match.
        if (line.substr(0, marker.size()) == marker) lines.push_back(line.substr(marker.size()));
    }
    return lines;
}

// While the axes are being applied, name still holds the placeholders of those to come. The
// switches are views into the template's text.
struct Combination {
    std::string name;
    std::vector<std::string_view> switches;
};

// One combination per choice of a value on every axis, axes in order.
std::vector<Combination> MultiplyOut(std::string_view line)
{
    // The first word is the name pattern, the rest are axes. "ps{A}_{B} A=X:ONE|Y B=1|2:TWO" gives
    // psX_1 with ONE, psX_2 with ONE and TWO, psY_1 with no switch and psY_2 with TWO. A word
    // without '=' is not an axis and is passed over.
    std::vector<std::string_view> axes = SpacedWords(line);
    if (axes.empty()) return {};
    std::vector<Combination> combinations = {{std::string(axes.front()), {}}};
    for (size_t a = 1; a < axes.size(); ++a) {
        const size_t equals = axes[a].find('=');
        if (equals == std::string_view::npos) continue;
        std::string placeholder(1, '{');
        placeholder.append(axes[a].substr(0, equals)).push_back('}');
        std::vector<Combination> next;
        for (const Combination& base : combinations) {
            for (std::string_view value : Words(axes[a].substr(equals + 1), '|')) {
                const size_t colon = value.find(':');
                const std::string_view word = value.substr(0, colon);
                Combination made = base;
                // Replaces every occurrence, so a pattern may use one axis several times.
                for (size_t at; (at = made.name.find(placeholder)) != std::string::npos;)
                    made.name.replace(at, placeholder.size(), word);
                if (colon != std::string_view::npos) {
                    // The copy of base already carries the switches of earlier axes, so these go
                    // after them.
                    for (std::string_view s : Words(value.substr(colon + 1), ',')) made.switches.push_back(s);
                }
                next.push_back(std::move(made));
            }
        }
        combinations = std::move(next);
    }
    return combinations;
}

std::map<std::string, Recipe> MakeRecipes()
{
    std::map<std::string, Recipe> recipes;
    constexpr std::string_view kTemplate = ".glsl.in", kPlain = ".glsl";
    for (const EmbeddedShaderFile& file : EmbeddedShaderFiles()) {
        const std::string_view path = file.path;
        if (!path.ends_with(kTemplate)) {
            if (path.ends_with(kPlain)) {
                recipes["shader/" + std::string(path.substr(0, path.size() - kPlain.size())) + ".cso"] = {&file, false, {}};
            }
            continue;
        }
        // The folder keeps its trailing slash: "sprite/ps2D.glsl.in" gives "shader/sprite/", and a
        // template outside any folder gives "shader/". The template's own file name plays no part
        // in the variant names.
        const size_t slash = path.rfind('/');
        const std::string prefix = "shader/" + std::string(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
        for (std::string_view line : MarkedLines(file.text, "// @variant ")) {
            std::vector<std::string_view> words = SpacedWords(line);
            if (words.empty()) continue;
            const std::string name(words.front());
            words.erase(words.begin());
            // Assignment through the key means that a name declared twice ends up with the later
            // recipe.
            recipes[prefix + name + ".cso"] = {&file, true, Defines(words)};
        }
        for (std::string_view line : MarkedLines(file.text, "// @product ")) {
            for (const Combination& c : MultiplyOut(line))
                recipes[prefix + c.name + ".cso"] = {&file, true, Defines(c.switches)};
        }
    }
    return recipes;
}

// The language makes the first initialisation thread-safe and the map never changes afterwards, so
// callers read it without a lock.
const std::map<std::string, Recipe>& Recipes()
{
    static const std::map<std::string, Recipe> recipes = MakeRecipes();
    return recipes;
}

std::vector<uint8_t> Make(const Recipe& recipe)
{
    const std::string_view text = recipe.file->text;
    if (!recipe.variant) return {text.begin(), text.end()};
    // A #version line must come first; the #line after the defines keeps
    // the driver's error lines those of the template.
    const size_t firstLineEnd = text.find('\n');
    const std::string_view version = text.substr(0, firstLineEnd == std::string_view::npos ? text.size() : firstLineEnd + 1);
    const std::string_view rest = text.substr(version.size());
    std::string made;
    made.reserve(text.size() + recipe.defines.size() + 16);
    made.append(version);
    // Needed when the text is a single line without a newline; the first #define would otherwise
    // run on from the #version line.
    if (!version.ends_with('\n')) made += '\n';
    made += recipe.defines;
    made += "#line 2\n";
    made.append(rest);
    return {made.begin(), made.end()};
}

}  // namespace

const std::vector<uint8_t>* FindEmbeddedShader(const std::string& name)
{
    const auto& recipes = Recipes();
    const auto recipe = recipes.find(name);
    // Unknown names leave here, so they never take up room in the cache.
    if (recipe == recipes.end()) return nullptr;
    // Sources are made on first use and kept for the life of the process;
    // map nodes stay where they are, so a returned source stays valid.
    static std::mutex lock;
    static std::unordered_map<std::string, std::vector<uint8_t>> made;
    // Held while the text is made as well, so two threads asking for the same new name build it
    // once.
    std::lock_guard hold(lock);
    auto found = made.find(name);
    if (found == made.end()) found = made.emplace(name, Make(recipe->second)).first;
    return &found->second;
}

std::vector<std::string> BuiltInShaderNames()
{
    std::vector<std::string> names;
    // The map iterates in key order, which is what makes the result sorted.
    for (const auto& [name, recipe] : Recipes()) names.push_back(name);
    return names;
}

}  // namespace Zelta
