#include "script/Binding.h"

#include <array>

namespace velmor::script {

// Defined with VELMOR_BINDING in the <Name>Binding.cpp files of this folder.
void bindEngine(lua_State *L);
void bindZebAnimationCurve(lua_State *L);
void bindTakeScreenShot(lua_State *L);
void bindQRCodePicture(lua_State *L);
void bindGameApplication(lua_State *L);
void bindVersion(lua_State *L);
void bindHotupdate(lua_State *L);
void bindVoice(lua_State *L);
void bindRSAHelper(lua_State *L);
void bindNetManager(lua_State *L);
void bindLuaNetClient(lua_State *L);
void bindResourcesManager(lua_State *L);
void bindUtils(lua_State *L);
void bindUIToolkit(lua_State *L);

namespace {

struct Entry {
    const char *name;
    void (*bind)(lua_State *L);
};

// The binding order: the engine's classes first (the shell's classes take and return them and
// derive from Engine.Component), then the shell's classes in their fixed order, then the rest.
// A class with a base comes after the base.
const Entry ORDER[] = {
    {"Engine", bindEngine},
    {"ZebAnimationCurve", bindZebAnimationCurve},
    {"TakeScreenShot", bindTakeScreenShot},
    {"QRCodePicture", bindQRCodePicture},
    {"GameApplication", bindGameApplication},
    {"Version", bindVersion},
    {"Hotupdate", bindHotupdate},
    {"Voice", bindVoice},
    {"RSAHelper", bindRSAHelper},
    {"NetManager", bindNetManager},
    {"LuaNetClient", bindLuaNetClient},
    {"ResourcesManager", bindResourcesManager},
    {"Utils", bindUtils},
    {"UIToolkit", bindUIToolkit},
};

constexpr int COUNT = static_cast<int>(sizeof(ORDER) / sizeof(ORDER[0]));

const std::array<const char *, COUNT + 1> &orderNames() {
    static const std::array<const char *, COUNT + 1> names = [] {
        std::array<const char *, COUNT + 1> list{};
        for (int i = 0; i < COUNT; ++i)
            list[i] = ORDER[i].name;
        return list;
    }();
    return names;
}

} // namespace

void bindAll(lua_State *L) {
    for (const Entry &entry : ORDER)
        entry.bind(L);
}

std::vector<std::string> apiLines() {
    bind::LuaState state;
    bindAll(state.get());
    return bind::apiJournal(state.get());
}

const char *const *names(int *count) {
    *count = COUNT;
    return orderNames().data();
}

} // namespace velmor::script
