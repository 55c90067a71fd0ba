/*
 * Answers a picture request from the cache, or else finds the name in the descriptor, decodes its
 * bytes and stores the outcome in the cache before returning it.
 */
#include "ui/UIPackage.h"

#include "engine/Debug.h"
#include "engine/ImageCodec.h"

#include <algorithm>

namespace velmor::ui {

std::shared_ptr<const engine::Image> UIPackage::picture(const std::string &name) const {
    // The test is for the key, not for a non-null value: a name that failed before is found here
    // and gives null again without another search or decode.
    if (auto it = _pictures.find(name); it != _pictures.end())
        return it->second;
    std::shared_ptr<const engine::Image> decoded;
    auto found = std::find_if(_desc.pictures.begin(), _desc.pictures.end(),
                              [&](const PictureDesc &p) { return p.name == name; });
    if (found == _desc.pictures.end()) {
        engine::Debug::LogWarning("UI package " + _id + ": no picture " + name);
    } else {
        std::string why;
        if (auto image = engine::ImageCodec::decode(found->bytes, &why))
            decoded = std::make_shared<const engine::Image>(std::move(*image));
        else
            engine::Debug::LogWarning("UI package " + _id + ": picture " + name + ": " + why);
    }
    // A failure is remembered too, so that it is reported once.
    _pictures[name] = decoded;
    return decoded;
}

} // namespace velmor::ui
