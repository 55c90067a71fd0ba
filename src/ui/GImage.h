#pragma once
// A picture in the UI: a texture (any engine picture, rows bottom-up) drawn into the object's
// rectangle, stretched or kept in proportion, or as a 9-slice: the corners keep their size, the
// edges stretch along one side and the centre along both, so one small picture frames panels
// and buttons of any size.
//
// Main thread only. The renderer keeps a premultiplied copy of the texture for compositing; it
// is made again when the texture is replaced.

#include "engine/Image.h"
#include "ui/GObject.h"
#include "ui/UIPackageFormat.h"

#include <memory>
#include <string>

union pixman_image;

namespace velmor::ui {

class GImage : public GObject {
public:
    static std::shared_ptr<GImage> create() { return std::shared_ptr<GImage>(new GImage()); }
    ~GImage() override;

    const std::shared_ptr<const engine::Image> &texture() const { return _texture; }
    void setTexture(std::shared_ptr<const engine::Image> texture);

    ImageFill fill() const { return _fill; }
    void setFill(ImageFill fill) { _fill = fill; }
    // Texture pixels kept at their size on each side; all 0 is no 9-slice.
    const ImageSlice &slice() const { return _slice; }
    void setSlice(ImageSlice slice) { _slice = slice; }
    // Multiplies the picture (0xFFFFFFFF leaves it as it is; the alpha fades it).
    Color color() const { return _color; }
    void setColor(Color color) { _color = color; }

    // The source it came from (a package picture name or an asset path), for scripts.
    const std::string &source() const { return _source; }
    void setSource(std::string source) { _source = std::move(source); }

    // The renderer's premultiplied 32-bit copy of the texture, made on first use; null without
    // a texture.
    pixman_image *prepared() const;

    void dispose() override;

private:
    GImage() = default;
    void release() const;

    std::shared_ptr<const engine::Image> _texture;
    ImageFill _fill = ImageFill::Stretch;
    ImageSlice _slice;
    Color _color = 0xFFFFFFFF;
    std::string _source;
    mutable pixman_image *_prepared = nullptr;
};

} // namespace velmor::ui
