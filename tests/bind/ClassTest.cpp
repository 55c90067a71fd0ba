/*
 * Binds a small family of C++ types into a Lua state and checks from script source how
 * construction, overloads, inheritance, variables, errors and lifetimes behave. The fixture
 * registers the types before each test; a test then evaluates an expression, or runs a chunk and
 * examines its error text. Two kinds of ownership are covered: objects made by or returned to
 * scripts, which the collector frees, and borrowed ones, which C++ may destroy while a script
 * still refers to them.
 */
#include "LuaTestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace velmor::bind;
using velmor::bind::test::eval;
using velmor::bind::test::runError;

namespace {

struct Shape {
    virtual ~Shape() = default;
    int sides = 0;
    std::string label() const { return "shape" + std::to_string(sides); }
};

// `created` is the number of squares alive at the moment, since each constructor adds one and the
// destructor takes one away. The lifetime tests rely on it returning to 0.
struct Square : Shape {
    static int created;
    static bool hidden;
    Square() {
        sides = 4;
        ++created;
    }
    explicit Square(int size) : size(size) {
        sides = 4;
        ++created;
    }
    // Written out so that copies are counted. The implicit copy constructor would not add to the
    // count while the destructor still subtracted, leaving it one too low for each copy.
    Square(const Square &other) : Shape(other), size(other.size) { ++created; }
    ~Square() override { --created; }
    int size = 1;
    int area() const { return size * size; }
    int scaledWrites = 0;
    // Stores half the value and scaled() doubles it again, so even values come back unchanged: 10
    // is stored as size 5. An odd one loses its remainder, as 7 is stored as 3 and read as 6.
    void setScaled(int v) {
        size = v / 2;
        ++scaledWrites;
    }
    int scaled() const { return size * 2; }
    void fail() { throw std::runtime_error("square broke: size " + std::to_string(size)); }
    std::string play(const std::string &path) { return "play " + path; }
    std::string play2(const std::string &group, const std::string &path) {
        return "play " + group + "/" + path;
    }
};
int Square::created = 0;
bool Square::hidden = false;

// An engine-style object owned by C++ that tells scripts when it is gone.
struct Node {
    // The weak handle expires together with the node, which lets a script value that outlives the
    // node be recognised as dead.
    LifeToken life;
    std::weak_ptr<void> lifeToken() const { return life.weak(); }
    bool visible = true;
};

struct Circle {};

class ClassTest : public ::testing::Test {
protected:
    // The live count is static and starts again at 0 for each test. Shape is bound ahead of Square
    // because naming an unbound base throws.
    void SetUp() override {
        Square::created = 0;
        lua_State *L = state.get();
        Class<Shape>(L, "geo", "Shape").var("sides", &Shape::sides).method("Label", &Shape::label);
        Class<Square>(L, "geo.flat", "Square")
            .base<Shape>()
            .ctor([] { return std::make_shared<Square>(); },
                  [](int size) { return std::make_shared<Square>(size); })
            .method("Area", &Square::area)
            .method("Fail", &Square::fail)
            .method(
                "Play", [](Square &s, const std::string &p) { return s.play(p); },
                [](Square &s, const std::string &g, const std::string &p) { return s.play2(g, p); })
            .var("size", &Square::size)
            .property("scaled", &Square::scaled, &Square::setScaled)
            .readonly("area", &Square::area)
            .staticVar("hidden", &Square::hidden)
            .staticReadonly("count", [] { return Square::created; })
            .constant("SIDES", 4)
            .func("Twice", [](int v) { return v * 2; });
        // Bound without a constructor, so the tests hand nodes to scripts as borrowed pointers.
        Class<Node>(L, "", "Node").var("visible", &Node::visible);
        // Has a single constructor form, in contrast to Square's two, for the error text of that
        // case.
        Class<Circle>(L, "geo", "Circle").ctor([] { return std::make_shared<Circle>(); });
    }

    LuaState state;
};

TEST_F(ClassTest, ClassesLiveAtTheirModulePaths) {
    EXPECT_TRUE(
        eval<bool>(state, "type(geo.flat.Square) == 'table' and type(geo.Shape) == 'table'"));
    EXPECT_EQ(eval<int>(state, "geo.flat.Square.Twice(21)"), 42);
    EXPECT_EQ(eval<int>(state, "geo.flat.Square.SIDES"), 4);
}

TEST_F(ClassTest, ConstructorFormsAndInstanceMembers) {
    // With no argument the size stays 1 and the area is 1; with 3 it is 9. The same function is
    // also bound as the read-only variable `area`, read without a call.
    EXPECT_EQ(eval<int>(state, "geo.flat.Square.New():Area()"), 1);
    EXPECT_EQ(eval<int>(state, "geo.flat.Square.New(3):Area()"), 9);
    EXPECT_EQ(eval<int>(state, "geo.flat.Square.New(3).area"), 9);
    // The two forms of Play are told apart by the number of arguments.
    EXPECT_EQ(eval<std::string>(state, "geo.flat.Square.New(5):Play('a')"), "play a");
    EXPECT_EQ(eval<std::string>(state, "geo.flat.Square.New(5):Play('g', 'a')"), "play g/a");
}

TEST_F(ClassTest, DerivedObjectsAnswerToBaseMembers) {
    // Label is bound on Shape alone. Square's constructor sets sides to 4, so the inherited
    // function gives "shape4".
    EXPECT_EQ(eval<std::string>(state, "geo.flat.Square.New(2):Label()"), "shape4");
    EXPECT_EQ(eval<int>(state, "(function() local s = geo.flat.Square.New(2); s.sides = 7; "
                               "return s.sides end)()"),
              7);
}

TEST_F(ClassTest, VariablesReadWriteThroughSettersAndReadOnlyOnesRefuseWrites) {
    // Writing goes through the setter, which stores 10 / 2, so the size read back is 5.
    EXPECT_EQ(eval<int>(state, "(function() local s = geo.flat.Square.New(1); s.scaled = 10; "
                               "return s.size end)()"),
              5);
    EXPECT_NE(runError(state, "geo.flat.Square.New(1).area = 3").find("area is read only"),
              std::string::npos);
    EXPECT_NE(runError(state, "geo.flat.Square.New(1).nothing = 3").find("does not exist"),
              std::string::npos);
    EXPECT_NE(runError(state, "geo.flat.Square.count = 3").find("count is read only"),
              std::string::npos);
    // The static variable is shared with C++ in both directions: the script's write is seen here,
    // and the C++ write below is seen by the script. That second write also returns the flag to
    // its starting value.
    state.doString("geo.flat.Square.hidden = true");
    EXPECT_TRUE(Square::hidden);
    Square::hidden = false;
    EXPECT_FALSE(eval<bool>(state, "geo.flat.Square.hidden"));
}

struct ErrorCase {
    const char *name;
    const char *source;
    const char *message;
};

// A method with one form reports the number of arguments, with the object counted as the first, so
// Area(1) is said to take 2. With several forms the error says that none fits. Constructors use
// their own text even with a single form. A setter's value is argument 2 for the same reason: the
// object is argument 1.
TEST_F(ClassTest, ArgumentErrorsCarryTheirTexts) {
    const ErrorCase cases[] = {
        {"count of one-form function", "geo.flat.Square.Twice(1, 2)",
         "no overload for method takes '2' arguments"},
        {"count of instance function counts the object", "geo.flat.Square.New():Area(1)",
         "no overload for method takes '2' arguments"},
        {"no form fits a method", "geo.flat.Square.New():Play('a', 'b', 'c')",
         "invalid arguments to method: geo.flat.Square.Play"},
        {"no form fits a method by kind", "geo.flat.Square.New():Play({})",
         "invalid arguments to method: geo.flat.Square.Play"},
        {"no form fits the constructor", "geo.flat.Square.New('x')",
         "invalid arguments to ctor method: geo.flat.Square.New"},
        {"a one-form constructor raises the constructor text", "geo.Circle.New(1)",
         "invalid arguments to ctor method: geo.Circle.New"},
        {"wrong kind", "geo.flat.Square.Twice('x')",
         "bad argument #1 to 'Twice' (number expected, got string)"},
        {"wrong setter kind", "geo.flat.Square.New().size = 'big'",
         "bad argument #2 to 'size' (number expected, got string)"},
        {"instance function on something else", "geo.flat.Square.Area({})",
         "bad argument #1 to 'Area' (object expected, got table)"},
        {"member exception", "geo.flat.Square.New(6):Fail()", "square broke: size 6"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Watches the Lua stack during the failing call; an error must leave it at the height it
        // had before.
        StackGuard guard(state.get());
        std::string error = runError(state, c.source);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(guard.balanced());
    }
}

TEST_F(ClassTest, ScriptErrorsCarryTheScriptPosition) {
    std::string error = runError(state, "\n\ngeo.flat.Square.Twice()");
    EXPECT_NE(error.find(":3: no overload for method takes '0' arguments"), std::string::npos)
        << error;
}

TEST_F(ClassTest, VariableErrorsPointAtTheScriptLine) {
    lua_State *L = state.get();
    auto node = std::make_unique<Node>();
    pushBorrowed(L, node.get());
    lua_setglobal(L, "n");
    // The script's `n` still exists after the node is destroyed, so the first two cases index a
    // dead object and must get the same error as for nil.
    node.reset();
    const std::pair<const char *, const char *> cases[] = {
        {"\nlocal v = n.visible", "chunk:2: attempt to index visible on a nil value"},
        {"\n\nn.visible = true", "chunk:3: attempt to index visible on a nil value"},
        {"\ngeo.flat.Square.New(1).area = 3", "chunk:2: field or property area is read only"},
        {"\ngeo.flat.Square.New(1).nope = 3", "chunk:2: field or property nope does not exist"},
        {"\ngeo.flat.Square.count = 3", "chunk:2: field or property count is read only"},
        {"\ngeo.flat.Square.New(1).size = 'x'", "chunk:2: bad argument #2 to 'size'"},
    };
    for (const auto &[source, message] : cases) {
        SCOPED_TRACE(source);
        std::string error = runError(state, source);
        EXPECT_EQ(error.rfind(message, 0), 0u) << error;
    }
}

TEST_F(ClassTest, MemberExceptionsCanBeCaughtByPcall) {
    // The match cuts off whatever precedes the C++ text in the caught message. The call after it
    // shows that the state can still be used.
    EXPECT_EQ(eval<std::string>(state, "select(2, pcall(function() geo.flat.Square.New(2):Fail() "
                                       "end)):match('square broke.*')"),
              "square broke: size 2");
    EXPECT_EQ(eval<int>(state, "geo.flat.Square.Twice(4)"), 8);
}

TEST_F(ClassTest, ObjectsKeepTheirIdentityAndCompareByAddress) {
    lua_State *L = state.get();
    Node node;
    pushBorrowed(L, &node);
    lua_setglobal(L, "a");
    // Pushing the same address again gives the script the same value, as rawequal confirms, so
    // such objects also work as table keys.
    pushBorrowed(L, &node);
    lua_setglobal(L, "b");
    EXPECT_TRUE(eval<bool>(state, "rawequal(a, b) and a == b"));
    Node other;
    pushBorrowed(L, &other);
    lua_setglobal(L, "c");
    EXPECT_FALSE(eval<bool>(state, "a == c"));
    EXPECT_EQ(eval<std::string>(state, "tostring(a):match('^Node: ')"), "Node: ");
}

TEST_F(ClassTest, DestroyedObjectsReadAsNil) {
    lua_State *L = state.get();
    auto node = std::make_unique<Node>();
    pushBorrowed(L, node.get());
    lua_setglobal(L, "n");
    // Read once while the node is alive, so that the failures below are due to its destruction.
    EXPECT_TRUE(eval<bool>(state, "n.visible"));
    node.reset();
    EXPECT_NE(
        runError(state, "local v = n.visible").find("attempt to index visible on a nil value"),
        std::string::npos);
    EXPECT_NE(runError(state, "n.visible = false").find("attempt to index visible on a nil value"),
              std::string::npos);
    // Turning a dead object into text is still allowed and does not raise an error.
    EXPECT_EQ(eval<std::string>(state, "tostring(n)"), "Node: null");
}

TEST_F(ClassTest, ScriptOwnedObjectsAreFreedByTheCollector) {
    // The local is gone when the chunk ends, so a full collection frees the square. The global
    // `keep` holds the second one through a collection, until closing the state releases it.
    state.doString("local s = geo.flat.Square.New(2); s = nil");
    lua_gc(state.get(), LUA_GCCOLLECT, 0);
    EXPECT_EQ(Square::created, 0);
    state.doString("keep = geo.flat.Square.New(2)");
    lua_gc(state.get(), LUA_GCCOLLECT, 0);
    EXPECT_EQ(Square::created, 1);
    state.close();
    EXPECT_EQ(Square::created, 0);
}

TEST_F(ClassTest, ValuesReturnedByCopyBecomeScriptOwned) {
    lua_State *L = state.get();
    // The local square is gone once the function returns, so the script must own a copy of its
    // own; its area is 3 * 3.
    pushFunction(L, "MakeSquare", [] {
        Square s(3);
        return s;
    });
    lua_setglobal(L, "MakeSquare");
    EXPECT_EQ(eval<int>(state, "MakeSquare():Area()"), 9);
}

TEST_F(ClassTest, IntegersDropTheFraction) {
    // The fraction is cut towards zero before the call: 2.9 becomes 2 and gives 4, -2.9 becomes -2
    // and gives -4. Rounding down would turn -2.9 into -3 and give -6.
    EXPECT_EQ(eval<int>(state, "geo.flat.Square.Twice(2.9)"), 4);
    EXPECT_EQ(eval<int>(state, "geo.flat.Square.Twice(-2.9)"), -4);
}

TEST_F(ClassTest, ABaseMustBeBoundFirst) {
    // Orphan is never bound, so naming it as a base has to throw at registration and not later,
    // when a script uses the class.
    struct Orphan {};
    struct Child : Orphan {};
    EXPECT_THROW(Class<Child>(state.get(), "", "Child").base<Orphan>(), std::logic_error);
}

} // namespace
