#include "engine/BundleCodecs.h"

#include "engine/ImageCodec.h"

namespace velmor::engine {
namespace {

class TextureCodec : public BundleAssetCodec {
public:
    std::shared_ptr<void> create(const std::string &name, const std::vector<uint8_t> &bytes, bool,
                                 std::string &error) override {
        auto image = ImageCodec::decode(bytes, &error);
        if (!image)
            return nullptr;
        return std::make_shared<Texture>(std::move(*image), name);
    }
    // A destroyed texture is an empty picture: holders see 0 x 0, never freed memory.
    void destroy(void *object) override { static_cast<Texture *>(object)->image = Image(); }
};

} // namespace

void installBundleCodecs() {
    BundleAssetCodec::install(BundleAssetKind::Texture, std::make_shared<TextureCodec>());
}

} // namespace velmor::engine
