/*
 * Offers the picture helpers of QRCodePicture to scripts as static functions. Lua callbacks are
 * wrapped by scriptCallback before they reach the C++ side, and textures are passed by reference.
 */
#include "script/Binding.h"
#include "script/ScriptCallback.h"

#include "social/QRCodePicture.h"

using namespace velmor;
using velmor::script::scriptCallback;

VELMOR_BINDING(QRCodePicture) {
    bind::Class<QRCodePicture>(L, "", "QRCodePicture")
        .func(
            "Take",
            [](const std::string &url, const std::string &nick, const std::string &uid,
               bind::LuaFunction callback) {
                // The four-argument form is the same call with noRefresh set to false. The wrapped
                // callback receives one int.
                QRCodePicture::Take(url, nick, uid, scriptCallback<int>(std::move(callback)),
                                    false);
            },
            [](const std::string &url, const std::string &nick, const std::string &uid,
               bind::LuaFunction callback, bool noRefresh) {
                QRCodePicture::Take(url, nick, uid, scriptCallback<int>(std::move(callback)),
                                    noRefresh);
            })
        .func("GenerateQRcode",
              [](const std::string &str, int width, int height) {
                  // The generated result goes back to the script, unlike CombanitePicture, which
                  // returns nothing and is given a file name instead.
                  return QRCodePicture::GenerateQRcode(str, width, height);
              })
        .func("CombanitePicture", [](const engine::Texture &tex1, const engine::Texture &tex2,
                                     int posx, int posy, const std::string &filename) {
            QRCodePicture::CombanitePicture(tex1, tex2, posx, posy, filename);
        });
}
