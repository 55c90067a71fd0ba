// docs/getting-started.md followed as written: its commands make the folder and the media, its
// JSON and Lua blocks become the files, `velmor-shell --dev` runs the folder (what `./run dev`
// runs), and what the page shows the game printing is what it prints, through the page's live
// change and a save that does not build. Headless, and in a window on a virtual display, where
// the picture and the button are read back from the window and the click's sound from SDL's
// disk audio output.
#include "XWindowProbe.h"
#include "XvfbDisplay.h"

#include "support/ChildProcess.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmor::test::ChildProcess;
using velmor::test::Rgb;
using velmor::test::WindowPicture;
using velmor::test::XWindowProbe;

constexpr std::chrono::seconds SHOW_LIMIT{20};

// The page's fenced blocks, each with the prose that comes before it.
struct Block {
    std::string prose, text;
};

class Page {
public:
    explicit Page(const fs::path &file) {
        std::string text = velmor::test::readText(file);
        std::regex fence("```[A-Za-z]*\\n([\\s\\S]*?)```");
        size_t last = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), fence);
             it != std::sregex_iterator(); ++it) {
            size_t start = static_cast<size_t>(it->position(0));
            // The prose as one line: the page wraps its sentences anywhere.
            std::string prose =
                std::regex_replace(text.substr(last, start - last), std::regex("\\s+"), " ");
            blocks.push_back({prose, (*it)[1].str()});
            last = start + static_cast<size_t>(it->length(0));
        }
        whole = text;
    }
    // The first block whose prose before it holds `words`, or whose text starts with them.
    std::string block(const std::string &words) const {
        for (const auto &b : blocks)
            if (b.prose.find(words) != std::string::npos || b.text.rfind(words, 0) == 0)
                return b.text;
        ADD_FAILURE() << "docs/getting-started.md has no block after \"" << words << "\"";
        return {};
    }

    std::vector<Block> blocks;
    std::string whole;
};

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// A line the page shows, as a pattern: its times in milliseconds are whatever this run took.
std::regex shownLine(const std::string &line) {
    std::string pattern;
    for (char c : line)
        pattern += std::string(std::strchr("\\^$.|?*+()[]{}", c) ? "\\" : "") + c;
    return std::regex(std::regex_replace(pattern, std::regex("[0-9]+ ms"), "[0-9]+ ms"));
}

Rgb colour(const std::string &hex) {
    int value = std::stoi(hex.substr(1), nullptr, 16);
    return {value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF};
}

bool near(Rgb a, Rgb b, int tolerance = 12) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// The share of a child's rectangle of the lobby (window pixels: the lobby sits at the root's
// top left) in `expected`.
double shareOf(const WindowPicture &picture, const nlohmann::json &child, Rgb expected) {
    long hits = 0, all = 0;
    const int x0 = child["x"], y0 = child["y"], w = child["width"], h = child["height"];
    for (int y = y0; y < std::min(y0 + h, picture.height); ++y)
        for (int x = x0; x < std::min(x0 + w, picture.width); ++x, ++all)
            hits += near(picture.at(x, y), expected);
    return all ? static_cast<double>(hits) / static_cast<double>(all) : 0;
}

const nlohmann::json &childNamed(const nlohmann::json &component, const std::string &name) {
    for (const auto &child : component["children"])
        if (child["name"] == name)
            return child;
    static const nlohmann::json none = {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}};
    ADD_FAILURE() << "the lobby has no child " << name;
    return none;
}

bool anySound(const fs::path &raw) {
    std::string bytes = velmor::test::readText(raw);
    return bytes.find_first_not_of('\0') != std::string::npos;
}

class GettingStartedTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (fs::temp_directory_path() / "velmor-getting-started-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        if (velmor::test::runCommand("command -v python3 >/dev/null").status != 0)
            GTEST_SKIP() << "the page makes its media with python3, which is not installed";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
        // The other tests of this process see the environment they had.
        for (const auto &[name, value] : _saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    void setEnvironment(const std::string &name, const char *value) {
        if (!_saved.count(name)) {
            const char *was = std::getenv(name.c_str());
            _saved[name] = was ? std::optional<std::string>(was) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }

    // The page's steps 1 to 3 in the folder: commands run there, the two files as shown.
    void makeTheGame() {
        for (const char *command : {"mkdir -p mygame", "python3 - <<'PY'"}) {
            auto run =
                velmor::test::runCommand("cd '" + dir.string() + "' && " + page.block(command));
            ASSERT_EQ(run.status, 0) << command << "\n" << run.err;
        }
        lobby = page.block("`mygame/game/ui/Lobby.json`");
        velmor::test::writeText(dir / "mygame/game/ui/Lobby.json", lobby);
        velmor::test::writeText(dir / "mygame/game/lua/Main.lua",
                                page.block("`mygame/game/lua/Main.lua`"));
        for (const char *file : {"pictures/banner.png", "sounds/click.wav"})
            ASSERT_TRUE(fs::is_regular_file(dir / "mygame/game" / file)) << file;
    }

    // Saved as editors save: written beside, renamed over.
    void save(const fs::path &path, const std::string &text) {
        fs::path temporary = path;
        temporary += ".tmp-save";
        velmor::test::writeText(temporary, text);
        fs::rename(temporary, path);
    }

    // Each line the page shows for a step, in order, among what the game prints.
    void expectShown(ChildProcess &shell, const std::string &block, const std::string &replace = {},
                     const std::string &with = {}) {
        for (std::string line : lines(block)) {
            if (!replace.empty() && line.find(replace) != std::string::npos)
                line.replace(line.find(replace), replace.size(), with);
            std::regex pattern = shownLine(line);
            ASSERT_TRUE(shell.waitForLine([&](const std::string &got) {
                return std::regex_match(got, pattern);
            })) << "the page shows \""
                << line << "\"; the game printed:\n"
                << shell.out() << shell.err();
        }
    }

    Page page{fs::path(VELMOR_SOURCE_DIR) / "docs/getting-started.md"};
    fs::path dir;
    std::string lobby;

private:
    std::map<std::string, std::optional<std::string>> _saved;
};

TEST_F(GettingStartedTest, ThePageRunsAsWrittenHeadlessAndInAWindow) {
    ASSERT_EQ(lines(page.block("./run dev")), std::vector<std::string>{"./run dev mygame"});
    // The live change the page asks for, in its words.
    std::smatch change;
    ASSERT_TRUE(std::regex_search(page.whole, change,
                                  std::regex("change the title in `Lobby.json` to \"([^\"]+)\"")));
    makeTheGame();
    const nlohmann::json screen = nlohmann::json::parse(lobby)["components"][0];
    const std::string title = childNamed(screen, "title")["text"];

    setEnvironment("DISPLAY", std::getenv("DISPLAY"));
    velmor::test::XvfbDisplay xvfb;
    std::string why;
    const bool display = xvfb.start(&why);
    for (bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "headless");
        if (window && !display) {
            std::printf("no virtual display (%s): the window row is left out\n", why.c_str());
            continue;
        }
        const fs::path tree = dir / "mygame";
        const fs::path audio = dir / "audio.raw";
        std::vector<std::string> args = {std::string(VELMOR_BIN_DIR) + "/velmor-shell", "--dev",
                                         tree.string(), "--seconds", "120"};
        if (window) {
            setEnvironment("DISPLAY", xvfb.display().c_str());
            setEnvironment("SDL_VIDEODRIVER", "x11");
            setEnvironment("SDL_AUDIODRIVER", "disk");
            setEnvironment("SDL_DISKAUDIOFILE", audio.c_str());
            setEnvironment("LSAN_OPTIONS", (std::string("suppressions=") + VELMOR_SOURCE_DIR +
                                            "/tests/window/lsan.supp")
                                               .c_str());
            args.push_back("--window");
        } else {
            setEnvironment("DISPLAY", nullptr);
            setEnvironment("WAYLAND_DISPLAY", nullptr);
        }
        save(tree / "game/ui/Lobby.json", lobby);
        ChildProcess shell(args);

        // Step 4: the game starts, shows the lobby, presses its button and hears the server.
        expectShown(shell, page.block("the output ends with:"), "/path/to/mygame", tree.string());
        if (window) {
            // The page's PNG is one colour; the lobby shows once its picture is drawn.
            std::smatch rgb;
            ASSERT_TRUE(std::regex_search(page.whole, rgb,
                                          std::regex("bytes\\(\\[(\\d+), (\\d+), (\\d+)\\]\\)")));
            const Rgb png{std::stoi(rgb[1]), std::stoi(rgb[2]), std::stoi(rgb[3])};
            XWindowProbe probe(xvfb.display());
            XWindowProbe::WindowId id = 0;
            std::optional<WindowPicture> picture;
            bool lobbyShown = shell.waitFor(
                [&] {
                    id = id ? id : probe.find("Velmor");
                    picture = probe.capture(id);
                    return picture && shareOf(*picture, childNamed(screen, "banner"), png) > 0.95;
                },
                SHOW_LIMIT);
            ASSERT_TRUE(lobbyShown) << "no lobby with its picture in the window";
            EXPECT_TRUE(near(picture->at(4, 4), colour(screen["background"])));
            // The button: its fill, with its word on it.
            const nlohmann::json &play = childNamed(screen, "play");
            const double fill = shareOf(*picture, play, colour(play["fill"]));
            EXPECT_GT(fill, 0.6);
            EXPECT_LT(fill, 1.0);
            // The click played before the call went out: its samples reach the audio output.
            EXPECT_TRUE(shell.waitFor([&] { return anySound(audio); }, SHOW_LIMIT))
                << "the click was not heard";
        }

        // Step 5: the title changed while the game runs, then a save that does not build.
        std::string changed = lobby;
        changed.replace(changed.find(title), title.size(), change[1].str());
        save(tree / "game/ui/Lobby.json", changed);
        expectShown(shell, page.block("shows the lobby again:"));
        std::string main = velmor::test::readText(tree / "game/lua/Main.lua");
        std::string broken = main;
        size_t third = broken.find('\n', broken.find('\n') + 1) + 1;
        broken.replace(third, broken.find('\n', third) - third, "pressed = = true");
        save(tree / "game/lua/Main.lua", broken);
        expectShown(shell, page.block("the game keeps the last good version:"));

        shell.signal(SIGTERM);
        EXPECT_EQ(shell.wait(), 0) << shell.err();
        save(tree / "game/lua/Main.lua", main);
    }
}

} // namespace
