#pragma once
// Share pictures: a player's picture fetched from the picture server and stored with its
// thumbnail, QR codes of texts, and one picture laid over another into a JPEG file.
//
// Main thread only; downloads complete on the main thread. Files go to the persistent data
// directory; a uid or file name that would place a file outside it is refused with an error
// (std::invalid_argument, a script error for scripts).

#include "engine/Texture.h"

#include <functional>
#include <string>

namespace velmor {

class QRCodePicture {
public:
    // Receives 1 on success, 0 on failure; called at most once.
    using ResultCallback = std::function<void(int)>;

    static constexpr int PICTURE_QUALITY = 80;
    static constexpr int COMBINED_QUALITY = 75;
    static constexpr const char *FILE_PREFIX = "qrcode";

    static void Take(const std::string &url, const std::string &nick, const std::string &uid,
                     ResultCallback callback, bool noRefresh = false);
    static engine::TexturePtr GenerateQRcode(const std::string &str, int width, int height);
    static void CombanitePicture(const engine::Texture &tex1, const engine::Texture &tex2, int posx,
                                 int posy, const std::string &filename);
    static engine::TexturePtr ScaleTexture(const engine::Texture &source, int targetWidth,
                                           int targetHeight);
    static void downloadPicture(const std::string &picture, const std::string &thumbImage,
                                const std::string &url, ResultCallback callback);

    // url + "?nick=" + base64(nick) + "&uid=" + uid, the base64 text not escaped further.
    static std::string requestUrl(const std::string &url, const std::string &nick,
                                  const std::string &uid);
    // Standard alphabet with padding.
    static std::string base64(const std::string &bytes);
    // persistent data directory + "/qrcode" + uid + suffix; throws for an unsafe uid.
    static std::string picturePath(const std::string &uid, const std::string &suffix);
};

} // namespace velmor
