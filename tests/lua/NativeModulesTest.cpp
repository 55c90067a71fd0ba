/*
 * Checks the native Lua modules from script code, in the Lua state of an app started with an empty
 * Main. Most cases are a Lua expression whose result is brought back to C++ and compared. The pb
 * cases first hand the script a descriptor set built here in C++, as a global string, and pb.load
 * must take it before demo.Person can be encoded or decoded.
 */
#include "lua/ShellFixture.h"

#include <google/protobuf/descriptor.pb.h>

using namespace velmor;
using velmor::test::ShellFixture;

namespace {

class NativeModulesTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // The script is written before the app starts, and its Main does nothing that could
        // disturb the modules under test.
        writeScript("Main.lua", "function Main() end");
        createApp().StartGame();
    }
};

TEST_F(NativeModulesTest, PublicLibrariesBehaveAsThemselves) {
    struct Case {
        const char *name;
        const char *expression;
        const char *expected;
    };
    // Results are compared as strings, so booleans and nil go through tostring, which also ignores
    // extra results such as the message after pcall's false. In the last row 12 and 10 share only
    // the bit worth 8, and type gives "function", hence "8function".
    const Case cases[] = {
        {"lpeg captures", "lpeg.match(lpeg.C(lpeg.R('az')^1), 'abc1')", "abc"},
        {"lpeg by require", "tostring(require('lpeg') == lpeg)", "true"},
        {"cjson encodes", "require('cjson').encode({ 1, 2, 'x' })", "[1,2,\"x\"]"},
        {"cjson decodes", "require('cjson').decode('{\"a\":[true,null]}').a[1] and 'yes'", "yes"},
        {"cjson raises on bad text", "tostring(pcall(require('cjson').decode, '{bad'))", "false"},
        {"cjson.safe returns nil", "tostring(require('cjson.safe').decode('{bad'))", "nil"},
        {"cjson.safe is another module", "tostring(require('cjson.safe') ~= require('cjson'))",
         "true"},
        {"socket.core from preload", "type(require('socket.core').gettime())", "number"},
        {"socket.core version", "require('socket.core')._VERSION:match('^LuaSocket')", "LuaSocket"},
        {"mime.core base64", "(require('mime.core').b64('hello'))", "aGVsbG8="},
        {"mime.core preloaded", "type(package.preload['mime.core'])", "function"},
        {"ffi and bit of LuaJIT", "tostring(bit.band(12, 10)) .. type(require('ffi').new)",
         "8function"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eval<std::string>(c.expression), c.expected);
    }
}

TEST_F(NativeModulesTest, StructPacksUnpacksAndSizesLikeTheLuaStructLibrary) {
    struct Case {
        const char *name;
        const char *expression;
        const char *expected;
    };
    // Worked sizes: '>hIs' with "ok" takes 2 + 4 + 3 bytes, the zero included, so the next
    // position is 10. '!4>bi' puts 3 padding bytes after the first byte to align the int, and
    // '!8bd' gives 1 + 7 + 8 = 16, while '>hId' has no alignment and gives 14. In 'Bc0' the byte 3
    // sets the length of the string, which ends at 4, so 5 follows.
    const Case cases[] = {
        {"big-endian short and int", "hex(struct.pack('>hI', -2, 258))", "fffe00000102"},
        {"little-endian int of 3 bytes", "hex(struct.pack('<i3', 0x010203))", "030201"},
        {"bytes and zero string", "hex(struct.pack('Bbs', 255, -1, 'hi'))", "ffff686900"},
        {"fixed chars", "hex(struct.pack('c3', 'abcdef'))", "616263"},
        {"alignment", "hex(struct.pack('!4>bi', 1, 2))", "0100000000000002"},
        {"padding byte", "hex(struct.pack('>bxb', 1, 2))", "010002"},
        {"double", "hex(struct.pack('>d', 1.5))", "3ff8000000000000"},
        {"unpack values then next position",
         "table.concat({ struct.unpack('>hIs', struct.pack('>hIs', -2, 258, 'ok')) }, ',')",
         "-2,258,ok,10"},
        {"unpack from a position", "table.concat({ struct.unpack('B', 'abc', 2) }, ',')", "98,3"},
        {"c0 takes the length read before",
         "table.concat({ struct.unpack('Bc0', '\\3abcd') }, ',')", "abc,5"},
        {"float", "string.format('%.2f', (struct.unpack('<f', struct.pack('<f', 0.25))))", "0.25"},
        {"size", "tostring(struct.size('>hId'))", "14"},
        {"size with alignment", "tostring(struct.size('!8bd'))", "16"},
        {"short data", "tostring((pcall(struct.unpack, '>I', 'ab')))", "false"},
        {"bad option", "select(2, pcall(struct.pack, 'q', 1)):match('invalid format option.*')",
         "invalid format option 'q'"},
        {"variable sizes", "tostring((pcall(struct.size, 's')))", "false"},
    };
    // The cases call hex, so it must exist before the loop. The outer parentheses drop gsub's
    // second result, the number of replacements.
    lua().doString("function hex(s) return (s:gsub('.', function(c) return string.format('%02x', "
                   "c:byte()) end)) end");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eval<std::string>(c.expression), c.expected);
    }
}

// Builds in memory what protoc would produce for a small proto3 file, so the test needs no schema
// file. The result is a serialised FileDescriptorSet, the form that pb.load is given.
std::string personSchema() {
    namespace gp = google::protobuf;
    gp::FileDescriptorSet set;
    gp::FileDescriptorProto *file = set.add_file();
    file->set_name("demo/person.proto");
    file->set_package("demo");
    file->set_syntax("proto3");
    gp::EnumDescriptorProto *kind = file->add_enum_type();
    kind->set_name("Kind");
    kind->add_value()->set_name("NONE");
    // proto3 requires the first value of an enum to be zero.
    kind->mutable_value(0)->set_number(0);
    kind->add_value()->set_name("PLAYER");
    kind->mutable_value(1)->set_number(1);
    gp::DescriptorProto *address = file->add_message_type();
    address->set_name("Address");
    auto *city = address->add_field();
    city->set_name("city");
    city->set_number(1);
    city->set_type(gp::FieldDescriptorProto::TYPE_STRING);
    city->set_label(gp::FieldDescriptorProto::LABEL_OPTIONAL);
    gp::DescriptorProto *person = file->add_message_type();
    person->set_name("Person");
    // Adds one field to Person. Enum and message fields also need typeName, written with a leading
    // dot as a fully qualified name.
    auto field = [&](const char *name, int number, gp::FieldDescriptorProto::Type type,
                     bool repeated = false, const char *typeName = nullptr) {
        auto *f = person->add_field();
        f->set_name(name);
        f->set_number(number);
        f->set_type(type);
        f->set_label(repeated ? gp::FieldDescriptorProto::LABEL_REPEATED
                              : gp::FieldDescriptorProto::LABEL_OPTIONAL);
        if (typeName)
            f->set_type_name(typeName);
    };
    field("id", 1, gp::FieldDescriptorProto::TYPE_INT32);
    field("name", 2, gp::FieldDescriptorProto::TYPE_STRING);
    field("tags", 3, gp::FieldDescriptorProto::TYPE_STRING, true);
    field("kind", 4, gp::FieldDescriptorProto::TYPE_ENUM, false, ".demo.Kind");
    field("address", 5, gp::FieldDescriptorProto::TYPE_MESSAGE, false, ".demo.Address");
    // A protobuf map is a repeated message of key and value entries, so it is declared that way
    // here.
    field("scores", 6, gp::FieldDescriptorProto::TYPE_MESSAGE, true, ".demo.Person.ScoresEntry");
    // Person refers to itself, which lets a script nest messages to any depth; the nesting test
    // depends on it.
    field("friend", 7, gp::FieldDescriptorProto::TYPE_MESSAGE, false, ".demo.Person");
    gp::DescriptorProto *entry = person->add_nested_type();
    entry->set_name("ScoresEntry");
    // This option marks the entry type as a map, so scripts see scores.red and not a list of
    // entries. Such an entry has its key as field 1 and its value as field 2.
    entry->mutable_options()->set_map_entry(true);
    auto *key = entry->add_field();
    key->set_name("key");
    key->set_number(1);
    key->set_type(gp::FieldDescriptorProto::TYPE_STRING);
    key->set_label(gp::FieldDescriptorProto::LABEL_OPTIONAL);
    auto *value = entry->add_field();
    value->set_name("value");
    value->set_number(2);
    value->set_type(gp::FieldDescriptorProto::TYPE_INT32);
    value->set_label(gp::FieldDescriptorProto::LABEL_OPTIONAL);
    return set.SerializeAsString();
}

TEST_F(NativeModulesTest, PbLoadsADescriptorSetAndEncodesAndDecodes) {
    lua_State *L = lua().get();
    std::string schema = personSchema();
    // The length is passed explicitly because the bytes contain zeros, such as the enum number 0,
    // which would cut a C string short.
    lua_pushlstring(L, schema.data(), schema.size());
    lua_setglobal(L, "schema");
    EXPECT_TRUE(eval<bool>("pb.load(schema)"));
    EXPECT_TRUE(eval<bool>("require('pb') == pb"));
    // Field 1 as a varint: tag 0x08, 150 = 0x96 0x01.
    EXPECT_EQ(eval<std::string>("pb.encode('demo.Person', { id = 150 })"), "\x08\x96\x01");
    // The type name is accepted with and without the leading dot. decoded is a Lua global so that
    // the evaluations below can read it.
    lua().doString(R"(
        local bytes = pb.encode('.demo.Person', { id = 7, name = 'ann', tags = { 'a', 'b' },
            kind = 'PLAYER', address = { city = 'x' }, scores = { red = 3 } })
        decoded = pb.decode('demo.Person', bytes)
    )");
    EXPECT_EQ(eval<int>("decoded.id"), 7);
    EXPECT_EQ(eval<std::string>("decoded.name .. table.concat(decoded.tags, '')"), "annab");
    EXPECT_EQ(eval<std::string>("decoded.kind"), "PLAYER");
    EXPECT_EQ(eval<std::string>("decoded.address.city"), "x");
    EXPECT_EQ(eval<int>("decoded.scores.red"), 3);
    // An enum may be given by number when encoding, yet it decodes to its name.
    EXPECT_EQ(eval<int>("pb.decode('demo.Person', pb.encode('demo.Person', { kind = 1 })).kind "
                        "== 'PLAYER' and 1 or 0"),
              1);
}

TEST_F(NativeModulesTest, PbRejectsBadInputWithScriptErrors) {
    // Bad descriptor bytes make pb.load return false; the calls below raise script errors instead.
    EXPECT_FALSE(eval<bool>("pb.load('not a descriptor set \\255\\255')"));
    std::string schema = personSchema();
    lua_pushlstring(lua().get(), schema.data(), schema.size());
    lua_setglobal(lua().get(), "schema");
    lua().doString("pb.load(schema)");
    // The wording "does not exists" is the module's own text and has to be matched as it stands.
    EXPECT_NE(runError("pb.encode('demo.Nobody', {})").find("type 'demo.Nobody' does not exists"),
              std::string::npos);
    EXPECT_NE(runError("pb.encode('demo.Person', { id = 'x' })").find("number expected"),
              std::string::npos);
    // Each byte 255 has its continuation bit set, so the varint of the first tag never ends within
    // the data.
    EXPECT_NE(runError("pb.decode('demo.Person', '\\255\\255\\255')").find("invalid data"),
              std::string::npos);
    // The table contains itself, so encoding would recurse without end if the depth were not
    // limited.
    EXPECT_NE(runError("local p = {}; p.friend = p; pb.encode('demo.Person', p)")
                  .find("message nested too deeply"),
              std::string::npos);
    // One level of nesting still works, so the limit does not rule out a message that contains its
    // own type.
    EXPECT_EQ(eval<int>("pb.decode('demo.Person', pb.encode('demo.Person', { friend = { id = 4 } "
                        "})).friend.id"),
              4);
}

} // namespace
