/*
 * Turns a cell's value into text by visiting the variant, with the branch for each alternative
 * picked at compile time. The stored value alone decides the form; the type id is not consulted.
 * Nested lists and objects go through toJson().
 */
#include "net/client/data/TDataWrapper.h"

#include <charconv>

#include "net/client/codec/TDataSerializer.h"
#include "net/client/data/ITArray.h"
#include "net/client/data/ITObject.h"
#include "net/client/data/TArray.h"

namespace velmor::client {
namespace {

template <typename F> std::string floatingText(F value) {
    // to_chars without a precision writes the shortest text that reads back as the same value, so
    // 0.1f gives "0.1".
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    return {text, result.ptr};
}

} // namespace

std::string TDataWrapper::ToString() const {
    return std::visit(
        [](const auto &v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "";
            } else if constexpr (std::is_same_v<T, bool>) {
                // bool is an integral type too, so this branch must stay ahead of that one, or
                // true would print as 1.
                return v ? "True" : "False";
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                return floatingText(v);
            } else if constexpr (std::is_integral_v<T>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, CellText>) {
                return v.str();
            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                std::string text = "[";
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i)
                        text += ',';
                    text += std::to_string(v[i]);
                }
                return text + "]";
            } else if constexpr (std::is_same_v<T, std::shared_ptr<ITArray>>) {
                if (!v)
                    return "";
                // ITArray has no toJson(), so the list borrows an object's by sitting in it under
                // a one-letter key.
                auto holder = TObject::newInstance();
                holder->put("a", {TDataType::TARRAY, v});
                std::string json = holder->toJson();
                // For {"a":[1,2]}, 11 characters long, this takes 5 from offset 5: [1,2]. It
                // relies on a prefix without spaces.
                return json.substr(5, json.size() - 6); // strip {"a": and }
            } else {
                return v ? v->toJson() : "";
            }
        },
        _data);
}

} // namespace velmor::client
