// velmor.loom.ResourcesManager as scripts see it: the members, their argument forms, the
// objects handed back and errors raised into the script.
#include "res/ResTestSupport.h"

#include "bind/Bind.h"
#include "bind/LuaState.h"
#include "engine/BundleCodecs.h"
#include "res/ResourcesManager.h"
#include "script/Binding.h"

namespace velmor::script {
void bindResourcesManager(lua_State *L);
}

namespace velmor::test {
namespace {

using engine::BundleAssetKind;
using RM = ResourcesManager;

// Adds a small bundle, its index and a Lua state to the resource fixture. Tests run scripts that
// leave results in globals, then read these back as strings.
class ResourcesManagerBindingTest : public ResFixture {
protected:
    void SetUp() override {
        ResFixture::SetUp();
        engine::BundleAssetCodec::restoreDefaults();
        engine::BundleWriter writer;
        // The zero byte in the middle shows whether text and bytes reach Lua with their full
        // length or are cut short.
        writer.add("a", BundleAssetKind::TextAsset, {'h', 'i', 0x00, '!'});
        writer.add("clip", BundleAssetKind::AudioClip, wav());
        writer.writeTo((packDir() / "s.ab").string());
        // Each record gives the name inside the bundle, the path scripts ask for and the bundle
        // file. The third names gone.ab, which is not written here, so that loading it fails.
        writeIndex("base/s", std::vector<Record>{{"a", "ui/a", "s.ab"},
                                                 {"clip", "snd/clip", "s.ab"},
                                                 {"g", "gone/g", "gone.ab"}});
        lua_State *L = _lua.get();
        // The engine classes an asset can come back as, as the engine's bindings declare them.
        bind::Class<engine::AudioClip>(L, "Engine", "AudioClip")
            .readonly("samples", &engine::AudioClip::samples)
            .readonly("frequency", &engine::AudioClip::frequency);
        bind::Class<engine::Texture>(L, "Engine", "Texture")
            .readonly("width", &engine::Texture::width);
        // The engine's own bindings are not run in this fixture, so the type numbers that scripts
        // pass are set up by hand.
        _lua.doString("Engine.Type = {Object = 0, AudioClip = 1, Texture = 2, TextAsset = 3, "
                      "GameObject = 4}");
        script::bindResourcesManager(L);
        _lua.doString("RM = velmor.loom.ResourcesManager");
    }
    static std::vector<uint8_t> wav() {
        std::vector<uint8_t> w = {'R',  'I',  'F', 'F', 40,   0,    0, 0, 'W', 'A',  'V', 'E',
                                  'f',  'm',  't', ' ', 16,   0,    0, 0, 1,   0,    1,   0,
                                  0x40, 0x1F, 0,   0,   0x80, 0x3E, 0, 0, 2,   0,    16,  0,
                                  'd',  'a',  't', 'a', 4,    0,    0, 0, 0,   0x40, 0,   0xC0};
        return w;
    }
    // Reads by length, so zero bytes survive. An unset global gives "<nil>", which differs from
    // the "nil" that a script stores with tostring(nil).
    std::string global(const char *name) {
        lua_getglobal(_lua.get(), name);
        size_t n = 0;
        const char *s = lua_tolstring(_lua.get(), -1, &n);
        std::string out = s ? std::string(s, n) : "<nil>";
        lua_pop(_lua.get(), 1);
        return out;
    }
    // Runs the call under pcall and returns the error text. If the call succeeds, the text is
    // "nil", so a search for a message in it fails as it should.
    std::string errorOf(const std::string &call) {
        _lua.doString("local ok, e = pcall(function() " + call + " end) err = tostring(e)");
        return global("err");
    }

    bind::LuaState _lua;
};

TEST_F(ResourcesManagerBindingTest, LoadsAssetsAsEngineObjects) {
    // Results go into globals because locals end with the chunk. rawequal compares identity, so
    // the second load must return the very same object even though it asks for the general Object
    // type.
    _lua.doString(R"(
        RM.ReadAssetConfig("base/s")
        local t = RM.LoadObject("ui/a", Engine.Type.TextAsset)
        text, bytes, name = t.text, t.bytes, t.name
        local c = RM.LoadObjectByGroup("snd/clip", Engine.Type.AudioClip, "sfx")
        samples = tostring(c.samples)
        same = tostring(rawequal(c, RM.LoadObjectByGroup("snd/clip", Engine.Type.Object, "sfx")))
        missing = tostring(RM.LoadObject("not/listed", Engine.Type.Object))
    )");
    // The explicit length is needed: without it the C++ string would stop at the zero byte after
    // "hi".
    EXPECT_EQ(global("text"), std::string("hi\0!", 4));
    EXPECT_EQ(global("bytes"), std::string("hi\0!", 4));
    EXPECT_EQ(global("name"), "a");
    EXPECT_EQ(global("samples"), "2");
    EXPECT_EQ(global("same"), "true") << "one object per loaded path";
    EXPECT_EQ(global("missing"), "nil");
    // The path was loaded twice with this group but must be listed once.
    EXPECT_EQ(RM::groupPaths("sfx"), std::vector<std::string>{"snd/clip"});
}

TEST_F(ResourcesManagerBindingTest, GroupsUnloadAndTheNilGroup) {
    // The same path is loaded first into group "g" and then with nil as its group; the second call
    // decides.
    _lua.doString(R"(
        RM.ReadAssetConfig("base/s")
        RM.LoadObjectByGroup("ui/a", Engine.Type.TextAsset, "g")
        RM.LoadObjectByGroup("ui/a", Engine.Type.TextAsset, nil)
    )");
    EXPECT_TRUE(RM::groupPaths("g").empty()) << "a nil group takes it out of its group";
    EXPECT_FALSE(RM::entity("ui/a")->GroupName.has_value());
    // Unloading a nil or an empty group must not raise an error, or the chunk would stop before
    // UnLoad.
    _lua.doString(R"(RM.UnLoadGroup(nil) RM.UnLoadGroup("") RM.UnLoad("ui/a"))");
    EXPECT_FALSE(RM::isLoaded("ui/a"));
    // Goes further than unloading: the index also counts as unread afterwards and would have to be
    // read again.
    _lua.doString("RM.DestroyAll()");
    EXPECT_FALSE(RM::isConfigRead("base/s"));
}

TEST_F(ResourcesManagerBindingTest, OsDirReadsAndWritesButPathsStay) {
    // Taken before the script changes OS_Dir, to show that the pack path does not follow the new
    // value.
    std::string pack = RM::PACK_PATH();
    _lua.doString(R"(before = RM.OS_Dir RM.OS_Dir = "iOS" after = RM.OS_Dir)");
    EXPECT_EQ(global("before"), "Android");
    EXPECT_EQ(global("after"), "iOS");
    EXPECT_EQ(RM::OS_Dir, "iOS");
    EXPECT_EQ(RM::PACK_PATH(), pack);
    // OS_Dir is static, so "iOS" would otherwise carry over into later tests.
    RM::OS_Dir = "Android";
}

TEST_F(ResourcesManagerBindingTest, ErrorsReachTheScript) {
    _lua.doString(R"(RM.ReadAssetConfig("base/s"))");
    // The path is listed in the index, so the look-up succeeds and the error comes from the absent
    // bundle file.
    EXPECT_NE(errorOf(R"(RM.LoadObject("gone/g", Engine.Type.Object))").find("gone.ab Not Find! "),
              std::string::npos);
    EXPECT_NE(errorOf(R"(RM.UnLoad())").find("no overload for method takes '0' arguments"),
              std::string::npos);
    // 99 is a number and passes the argument check, then fails as a type. The string in the next
    // call is already refused as argument #2.
    EXPECT_NE(errorOf(R"(RM.LoadObject("ui/a", 99))").find("unknown asset type 99"),
              std::string::npos);
    EXPECT_NE(errorOf(R"(RM.LoadObject("ui/a", "TextAsset"))").find("bad argument #2"),
              std::string::npos)
        << global("err");
    // Neither failed call may leave the asset loaded.
    EXPECT_FALSE(RM::isLoaded("ui/a"));
}

} // namespace
} // namespace velmor::test
