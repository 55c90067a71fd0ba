/*
 * Gives scripts the table Game.Utils, a set of static functions that forward to C++: the two
 * location calls go to GPSAddress, the others to Utils. LocalAddress and DownloadFile wrap their
 * script function with scriptCallback, so a nil function is accepted and simply means that nobody
 * is told.
 */
#include "script/Binding.h"
#include "script/ScriptCallback.h"

#include "engine/BundleObjectTemplate.h"
#include "engine/GameObject.h"
#include "social/GPSAddress.h"
#include "social/Utils.h"
#include "ui/EventContext.h"
#include "ui/GObject.h"

using namespace velmor;
using velmor::Game::Utils;
using velmor::script::scriptCallback;

VELMOR_BINDING(Utils) {
    bind::Class<Utils>(L, "Game", "Utils")
        // The template comes from ResourcesManager.LoadObject (an Engine.ObjectTemplate); the
        // copy belongs to the scene, so the script gets a reference that reads as destroyed
        // once the scene frees it.
        .func("CopyPrefab",
              [](const engine::BundleObjectTemplate &prefab) -> engine::GameObject * {
                  // The raw pointer gives the script no share in ownership, and as the address of
                  // a reference it is never null.
                  return &Utils::CopyPrefab(prefab);
              })
        .func(
            "SetNativeObject",
            [](ui::GObject &node, const std::string &path) { Utils::SetNativeObject(node, path); })
        .func("GetTime", [](std::int64_t time) { return Utils::GetTime(time); })
        .func("IsDoubleClick",
              [](const ui::EventContext &context) { return Utils::IsDoubleClick(context); })
        .func("SaveLocalFile", [](const std::string &key,
                                  const std::string &data) { Utils::SaveLocalFile(key, data); })
        .func("LoadLocalFile", [](const std::string &key) { return Utils::LoadLocalFile(key); })
        .func("ClearLocalFile", [](std::int64_t uid) { Utils::ClearLocalFile(uid); })
        .func("SaveScaledPicture",
              [](const std::string &path, const engine::Texture &texture, int heigth, int width) {
                  // Height comes first: for a picture 200 wide and 100 high a script passes 100,
                  // then 200. Both are ints, so the types cannot catch a swap.
                  return Utils::SaveScaledPicture(path, texture, heigth, width);
              })
        .func("LocalAddress",
              [](bind::LuaFunction callback) {
                  // The argument types are spelled out because scriptCallback cannot deduce them
                  // from a LuaFunction.
                  GPSAddress::LocalAddress(
                      scriptCallback<bool, double, double>(std::move(callback)));
              })
        .func("IsGPSEnable", [] { return GPSAddress::IsGPSEnable(); })
        .func("DownloadFile",
              [](const std::string &url, const std::string &path, bind::LuaFunction callback) {
                  Utils::DownloadFile(url, path, scriptCallback<>(std::move(callback)));
              });
}
