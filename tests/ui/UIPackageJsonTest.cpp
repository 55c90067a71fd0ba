/*
 * Checks how JSON sources become package descriptions, and how bad ones are refused. The tests
 * write just one child object; a helper wraps it in a minimal package, parses the whole and hands
 * back the parsed child. Good input is compared field by field, while bad input must raise
 * UIPackageError with a message that names the offending part.
 */
#include "ui/UIPackageJson.h"

#include "ui/UIPackageReader.h"

#include <gtest/gtest.h>

using namespace velmor::ui;

namespace {

// The wrapper declares a controller "state" with two pages, so a child's gear has something to
// refer to. The child text is spliced in as it stands and must be a complete JSON object.
ChildDesc onlyChild(const std::string &child) {
    auto p = UIPackageJson::parse(R"({"name":"P","components":[{"name":"C","width":10,
        "height":10,"controllers":[{"name":"state","pages":["a","b"]}],"children":[)" +
                                  child + "]}]}");
    return p.components.at(0).children.at(0);
}

} // namespace

TEST(UIPackageJsonTest, ReadsKindsColoursGearsAndRelations) {
    auto c = onlyChild(R"({"kind":"progress","name":"pb","x":3,"width":8,"fill":"#102030",
        "bar":"#80FFEEDD","value":7,"relations":["width","bottom"],
        "gear":{"controller":"state","pages":[1]}})");
    EXPECT_EQ(c.kind, ChildKind::ProgressBar);
    EXPECT_EQ(c.name, "pb");
    EXPECT_EQ(c.x, 3);
    EXPECT_EQ(c.fillColor, 0xFF102030u); // six digits: opaque
    // Eight digits carry the alpha first: 80 is the alpha and FFEEDD the colour.
    EXPECT_EQ(c.barColor, 0x80FFEEDDu);
    EXPECT_EQ(c.value, 7);
    EXPECT_EQ(c.relations, RELATION_WIDTH | RELATION_BOTTOM);
    EXPECT_EQ(c.gearController, "state");
    // Pages are stored as a bit mask, so page 1 sets bit 1, which is 0b10.
    EXPECT_EQ(c.gearPages, 0b10u);
}

TEST(UIPackageJsonTest, BadSourcesNameTheProblem) {
    struct Case {
        const char *name;
        std::string child;
        const char *message;
    };
    const Case cases[] = {
        {"unknown kind", R"({"kind":"slider"})", "unknown kind"},
        {"bad colour", R"({"kind":"graph","fill":"red"})", "fill"},
        {"bad colour digit", R"({"kind":"graph","fill":"#12345G"})", "fill"},
        {"wrong type", R"({"kind":"text","x":"left"})", "x"},
        {"font size out of range", R"({"kind":"text","fontSize":300})", "fontSize"},
        {"unknown relation", R"({"kind":"text","relations":["middle"]})", "middle"},
        {"unknown alignment", R"({"kind":"text","align":"justify"})", "align"},
        {"gear page out of range", R"({"kind":"text","gear":{"controller":"state","pages":[40]}})",
         "gear"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            onlyChild(c.child);
            // Reached only when parsing succeeded, which is itself the failure. An exception of
            // another type is not caught here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const UIPackageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // An array is valid JSON but not a package, and the next line is not JSON at all; callers get
    // the same exception type for both.
    EXPECT_THROW(UIPackageJson::parse("[1, 2]"), UIPackageError);
    EXPECT_THROW(UIPackageJson::parse("{not json"), UIPackageError);
}
