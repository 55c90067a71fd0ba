/*
 * Puts time, double-click, local file, picture, location and download helpers under one Lua class,
 * Game.Utils. Two C++ classes stand behind it, Utils and GPSAddress, which scripts see as one.
 * Functions that report through a callback take a Lua function and turn it into a C++ callback
 * with scriptCallback.
 */
#include "lua/bindings/Binding.h"
#include "lua/bindings/ScriptCallback.h"

#include "social/GPSAddress.h"
#include "social/Utils.h"
#include "ui/EventContext.h"

using namespace velmor;
using velmor::Game::Utils;
using velmor::lua::bindings::scriptCallback;

VELMOR_BINDING(Utils) {
    bind::Class<Utils>(L, "Game", "Utils")
        .func("GetTime", [](std::int64_t time) { return Utils::GetTime(time); })
        .func("IsDoubleClick",
              [](const ui::EventContext &context) { return Utils::IsDoubleClick(context); })
        .func("SaveLocalFile", [](const std::string &key,
                                  const std::string &data) { Utils::SaveLocalFile(key, data); })
        .func("LoadLocalFile", [](const std::string &key) { return Utils::LoadLocalFile(key); })
        .func("ClearLocalFile", [](std::int64_t uid) { Utils::ClearLocalFile(uid); })
        .func("SaveScaledPicture",
              [](const std::string &path, const engine::Texture &texture, int heigth, int width) {
                  // Height comes before width, for the Lua caller too; both are ints, so a swap
                  // would still compile.
                  return Utils::SaveScaledPicture(path, texture, heigth, width);
              })
        .func("LocalAddress",
              [](bind::LuaFunction callback) {
                  // The template arguments fix what the Lua function receives: a boolean, then two
                  // doubles.
                  GPSAddress::LocalAddress(
                      scriptCallback<bool, double, double>(std::move(callback)));
              })
        .func("IsGPSEnable", [] { return GPSAddress::IsGPSEnable(); })
        .func("DownloadFile",
              [](const std::string &url, const std::string &path, bind::LuaFunction callback) {
                  Utils::DownloadFile(url, path, scriptCallback<>(std::move(callback)));
              });
}
