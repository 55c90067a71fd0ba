/*
 * Static helpers for small local files, scaled pictures, downloads, time texts and placing loaded
 * object templates in the scene. Local file access goes through localFilePath, which refuses a key
 * that is not a plain name before any path is used. CopyPrefab and DownloadFile reach the scene
 * and the downloader through SocialHost::current(), so the host must be installed first. Saving
 * reports failure by throwing, whereas a failed download just never runs its callback.
 */
#include "social/Utils.h"

#include "engine/BundleCodecs.h"
#include "engine/Component.h"
#include "engine/Debug.h"
#include "engine/Downloader.h"
#include "engine/Files.h"
#include "engine/Paths.h"
#include "engine/Scene.h"
#include "res/ResourcesManager.h"
#include "social/PictureFiles.h"
#include "social/SocialHost.h"
#include "ui/EventContext.h"
#include "ui/GGraph.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmor::Game {

namespace fs = std::filesystem;

const std::string &Utils::fileDir() {
    // No separator is added here or in localFilePath, so USER_DATA_DIR has to bring its own
    // slashes on both sides.
    static const std::string dir = engine::Paths::persistentDataPath() + USER_DATA_DIR;
    return dir;
}

engine::GameObject &Utils::CopyPrefab(const engine::BundleObjectTemplate &prefab) {
    // The copy goes into the scene of the task host's object; without a task host this throws.
    engine::Scene &scene = SocialHost::current().taskHost().gameObject().scene();
    engine::GameObject &copy = prefab.instantiate(scene);
    copy.localPosition = {0, 0, 0};
    copy.localRotation = {};
    copy.localScale = {PREFAB_SCALE, PREFAB_SCALE, PREFAB_SCALE};
    return copy;
}

void Utils::SetNativeObject(ui::GObject &node, const std::string &path) {
    auto *graph = dynamic_cast<ui::GGraph *>(&node);
    if (!graph)
        throw std::invalid_argument("SetNativeObject: \"" + node.name() + "\" is not a graph node");
    // A node that already has an object keeps it: a second call, even with another path, loads
    // nothing.
    if (graph->nativeObject())
        return;
    auto prefab = ResourcesManager::LoadObject<engine::BundleObjectTemplate>(path);
    if (!prefab)
        throw std::runtime_error("SetNativeObject: no object template at \"" + path + "\"");
    graph->adoptNativeObject(&CopyPrefab(*prefab));
}

std::string Utils::GetTime(std::int64_t time) {
    auto seconds = static_cast<std::time_t>(time);
    std::tm local{};
    // Fails when the year does not fit into std::tm; the result is in the device's time zone.
    if (!localtime_r(&seconds, &local))
        throw std::out_of_range("GetTime: time out of range: " + std::to_string(time));
    char text[64];
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so the
    // string is built from n and is then empty.
    std::size_t n = std::strftime(text, sizeof text, TIME_FORMAT, &local);
    return std::string(text, n);
}

std::string Utils::localFilePath(const std::string &key) {
    if (!engine::Files::isPlainName(key))
        throw std::invalid_argument("invalid local file key: \"" + key + "\"");
    return fileDir() + key;
}

void Utils::SaveLocalFile(const std::string &key, const std::string &data) {
    // Checked first, so a refused key does not even create the directory.
    std::string path = localFilePath(key);
    fs::create_directories(fileDir());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes buffered data, so a full disk may show only now; the stream must be tested
    // after this. The earlier content is already truncated by then.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write local file \"" + key + "\"");
}

std::optional<std::string> Utils::LoadLocalFile(const std::string &key) {
    std::string path = localFilePath(key);
    std::error_code ec;
    // A directory or an unreadable path counts as absent here, while an empty file gives an empty
    // string, not nullopt.
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Utils::ClearLocalFile(std::int64_t uid) {
    std::error_code ec;
    // Deleting a file that does not exist is no error, and a failed removal is ignored.
    fs::remove(localFilePath(std::to_string(uid)), ec);
}

bool Utils::IsDoubleClick(const ui::EventContext &context) {
    return context.inputEvent.isDoubleClick;
}

engine::TexturePtr Utils::SaveScaledPicture(const std::string &path, const engine::Texture &texture,
                                            int heigth, int width) {
    // This method takes the height before the width, but scale() wants the width first, so the two
    // swap places here.
    auto scaled =
        std::make_shared<engine::Texture>(PictureFiles::scale(texture.image, width, heigth));
    PictureFiles::writeJpeg(scaled->image, SCALED_PICTURE_QUALITY, path);
    return scaled;
}

namespace {

// Through a temporary file, so that a failed write leaves the earlier file whole; a download lost
// to a power loss is only fetched again.
void replaceFile(const std::string &path, const engine::Bytes &bytes) {
    if (!engine::Files::replace(path, std::as_bytes(std::span(bytes)),
                                engine::Files::Durability::Atomic))
        throw std::runtime_error("cannot write " + path);
}

} // namespace

void Utils::DownloadFile(const std::string &url, const std::string &path,
                         std::function<void()> callback) {
    engine::RequestOptions options;
    options.url = url;
    options.timeout = DOWNLOAD_TIMEOUT_SECONDS;
    engine::WebRequestPtr request = SocialHost::current().downloader().send(std::move(options));
    request->onDone([path, callback = std::move(callback)](engine::WebRequest &done) mutable {
        // Moved into a local first, so whatever the callback holds is released when this
        // completion returns, on the failure paths too.
        std::function<void()> call = std::move(callback);
        callback = nullptr;
        if (done.end() != engine::RequestEnd::Finished || !done.succeeded())
            return;
        try {
            replaceFile(path, done.bytes());
        } catch (const std::exception &e) {
            // A write error is logged and ends here instead of passing into the code that runs the
            // completion.
            engine::Debug::LogError(std::string("DownloadFile: ") + e.what());
            return;
        }
        // Runs only once the file is in place, and outside the try, so an exception from the
        // callback is not logged as a write error.
        if (call)
            call();
    });
}

} // namespace velmor::Game
