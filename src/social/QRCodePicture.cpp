/*
 * Fetches and stores share pictures, draws QR codes and overlays one picture on another. Take
 * derives two file paths from the uid and starts shareTask, which either reports the stored pair
 * or removes part of it and calls downloadPicture. The request's completion handler then stores
 * the picture with its thumbnail and reports 1 or 0. The other drawing functions work
 * synchronously and share the JPEG and thumbnail helpers.
 */
#include "social/QRCodePicture.h"

#include "engine/Component.h"
#include "engine/Debug.h"
#include "engine/Downloader.h"
#include "engine/Files.h"
#include "engine/ImageCodec.h"
#include "engine/Paths.h"
#include "engine/Task.h"
#include "social/PictureFiles.h"
#include "social/QRMatrix.h"
#include "social/SocialHost.h"
#include "social/Thumbnail.h"

#include <openssl/evp.h>

#include <filesystem>
#include <stdexcept>

namespace velmor {

namespace fs = std::filesystem;

namespace {

constexpr engine::Color32 BLACK{0, 0, 0, 255};
constexpr engine::Color32 WHITE{255, 255, 255, 255};

// The error_code overload keeps file system errors from throwing; a path that cannot be examined
// counts as absent.
bool exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A failed removal is ignored, and so is a file that is already gone.
void removeFile(const std::string &path) {
    std::error_code ec;
    fs::remove(path, ec);
}

void report(QRCodePicture::ResultCallback &callback, int result) {
    // Moved out first: the callback is released right after its one call.
    if (auto call = std::move(callback)) {
        callback = nullptr;
        call(result);
    }
}

// Decodes the body, writes the picture and its thumbnail; false when the body is no picture.
bool storePicture(const engine::WebRequest &request, const std::string &picture,
                  const std::string &thumbImage) {
    std::string error;
    std::optional<engine::Image> image = engine::ImageCodec::decode(request.bytes(), &error);
    if (!image) {
        engine::Debug::LogWarning("share picture " + request.url() + " does not decode: " + error);
        return false;
    }
    // Both files come from the same RGB copy: the thumbnail is scaled from the full picture, not
    // from its JPEG, so it does not pick up compression losses twice.
    engine::Image rgb = PictureFiles::toRgb(*image);
    PictureSize size = Thumbnail::ofPicture(rgb.width(), rgb.height());
    engine::Image thumb = PictureFiles::scale(rgb, size.width, size.height);
    PictureFiles::writeJpeg(rgb, QRCodePicture::PICTURE_QUALITY, picture);
    PictureFiles::writeJpeg(thumb, Thumbnail::JPEG_QUALITY, thumbImage);
    return true;
}

// The strings are taken by value because a coroutine keeps its parameters in its frame; references
// could dangle once the task suspends.
engine::Task shareTask(std::string picture, std::string thumbImage, std::string request,
                       QRCodePicture::ResultCallback callback, bool noRefresh) {
    // Both files must be present for the stored pair to count. A picture without its thumbnail is
    // fetched again.
    if (noRefresh && exists(picture) && exists(thumbImage)) {
        co_await engine::nextFrame();
        report(callback, 1);
        co_return;
    }
    // Break the pair first, so that a failed download does not leave it counting as present.
    if (exists(picture))
        removeFile(picture);
    else if (exists(thumbImage))
        removeFile(thumbImage);
    // From here the request's handler owns the callback, so this task ends without reporting a
    // result itself.
    QRCodePicture::downloadPicture(picture, thumbImage, request, std::move(callback));
    co_await engine::nextFrame();
}

} // namespace

std::string QRCodePicture::base64(const std::string &bytes) {
    // Every started group of 3 bytes becomes 4 characters, plus one for the NUL that
    // EVP_EncodeBlock appends. For 5 bytes that is 4 * 2 + 1 = 9; the call returns 8, and the
    // resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string QRCodePicture::requestUrl(const std::string &url, const std::string &nick,
                                      const std::string &uid) {
    return url + "?nick=" + base64(nick) + "&uid=" + uid;
}

std::string QRCodePicture::picturePath(const std::string &uid, const std::string &suffix) {
    // The complete file name is checked, with prefix and suffix, and separators in the uid are
    // refused as well, so the path stays directly within the data directory.
    if (!engine::Files::isPlainName(FILE_PREFIX + uid + suffix) ||
        uid.find_first_of("/\\") != std::string::npos)
        throw std::invalid_argument("invalid uid for a share picture: \"" + uid + "\"");
    return engine::Paths::persistentDataPath() + "/" + FILE_PREFIX + uid + suffix;
}

void QRCodePicture::Take(const std::string &url, const std::string &nick, const std::string &uid,
                         ResultCallback callback, bool noRefresh) {
    // Building both paths before the task starts makes a bad uid throw straight to the caller of
    // Take instead of inside the task.
    std::string picture = picturePath(uid, ".jpg");
    std::string thumbImage = picturePath(uid, "_thumb.jpg");
    SocialHost &host = SocialHost::current();
    host.downloader();
    host.taskHost().startTask(shareTask(std::move(picture), std::move(thumbImage),
                                        requestUrl(url, nick, uid), std::move(callback),
                                        noRefresh));
}

void QRCodePicture::downloadPicture(const std::string &picture, const std::string &thumbImage,
                                    const std::string &url, ResultCallback callback) {
    engine::WebRequestPtr request = SocialHost::current().downloader().get(url);
    // The handler owns copies of the paths, since the caller's strings may be gone when the
    // request ends. It is mutable because report moves the callback out.
    request->onDone(
        [picture, thumbImage, callback = std::move(callback)](engine::WebRequest &done) mutable {
            bool ok = false;
            if (done.end() == engine::RequestEnd::Finished && done.succeeded()) {
                // A write or encoding error is logged here and leaves ok false, so the callback
                // still receives its 0.
                try {
                    ok = storePicture(done, picture, thumbImage);
                } catch (const std::exception &e) {
                    engine::Debug::LogError(std::string("share picture not stored: ") + e.what());
                }
            }
            report(callback, ok ? 1 : 0);
        });
}

engine::TexturePtr QRCodePicture::GenerateQRcode(const std::string &str, int width, int height) {
    // The matrix may come out larger than requested when the symbol needs more room, but the
    // texture keeps the requested size. Where the matrix has no pixel, get returns false and the
    // texture turns white.
    QRMatrix matrix = QRMatrix::encode(str, width, height);
    auto texture = std::make_shared<engine::Texture>(width, height);
    // Row and column swap on purpose: with rows counted from the bottom the code shows turned
    // by a quarter, which readers accept.
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j)
            texture->image.setPixel32(j, i, matrix.get(i, j) ? BLACK : WHITE);
    return texture;
}

void QRCodePicture::CombanitePicture(const engine::Texture &tex1, const engine::Texture &tex2,
                                     int posx, int posy, const std::string &filename) {
    // Checked before any drawing or writing, so a refused name leaves no file behind.
    if (!engine::Files::isInside(filename))
        throw std::invalid_argument("invalid file name for a combined picture: \"" + filename +
                                    "\"");
    // The overlay is drawn on a copy, so tex1 stays unchanged and the result has its size.
    engine::Image combined = PictureFiles::toRgb(tex1.image);
    const engine::Image &top = tex2.image;
    // Pixels of the top picture replace those below without blending. With posy 10 and a height of
    // 4, rows 10 to 13 receive its rows 0 to 3.
    for (int y = posy; y < posy + top.height(); ++y)
        for (int x = 0; x < top.width(); ++x)
            combined.setPixel32(posx + x, y, top.getPixel32(x, y - posy)); // outside: skipped

    const std::string &dir = engine::Paths::persistentDataPath();
    PictureFiles::writeJpeg(combined, COMBINED_QUALITY, dir + "/" + filename);
    // The thumbnail is made from the finished overlay and stored beside it, under the name
    // Thumbnail derives from filename.
    PictureSize size = Thumbnail::ofPicture(combined.width(), combined.height());
    PictureFiles::writeJpeg(PictureFiles::scale(combined, size.width, size.height),
                            Thumbnail::JPEG_QUALITY, dir + "/" + Thumbnail::fileName(filename));
}

engine::TexturePtr QRCodePicture::ScaleTexture(const engine::Texture &source, int targetWidth,
                                               int targetHeight) {
    return std::make_shared<engine::Texture>(
        PictureFiles::scale(source.image, targetWidth, targetHeight));
}

} // namespace velmor
