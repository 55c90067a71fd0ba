# Libraries from the system's packages (./run setup installs them). Each is an imported target
# named velmor::<what> so folders link by need.

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PNG REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(PkgConfig REQUIRED)
include(GoogleTest)

pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
find_package(benchmark QUIET)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(velmor::luajit INTERFACE IMPORTED)
target_link_libraries(velmor::luajit INTERFACE PkgConfig::LUAJIT ${CMAKE_DL_LIBS})

# The Lua native modules ship as static archives built for the Lua 5.1 API, which LuaJIT provides.
foreach(mod lpeg socket mime cjson)
  find_library(VELMOR_LUA_${mod}
    NAMES lua5.1-${mod}.a liblua5.1-${mod}.a
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endforeach()
add_library(velmor::luamodules INTERFACE IMPORTED)
foreach(mod lpeg socket mime cjson)
  if(VELMOR_LUA_${mod})
    target_link_libraries(velmor::luamodules INTERFACE ${VELMOR_LUA_${mod}})
  endif()
endforeach()

add_library(velmor::json INTERFACE IMPORTED)
target_link_libraries(velmor::json INTERFACE nlohmann_json::nlohmann_json)
add_library(velmor::curl INTERFACE IMPORTED)
target_link_libraries(velmor::curl INTERFACE CURL::libcurl)
add_library(velmor::ssl INTERFACE IMPORTED)
target_link_libraries(velmor::ssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)
add_library(velmor::zlib INTERFACE IMPORTED)
target_link_libraries(velmor::zlib INTERFACE ZLIB::ZLIB)
add_library(velmor::images INTERFACE IMPORTED)
target_link_libraries(velmor::images INTERFACE PkgConfig::TURBOJPEG PNG::PNG)
add_library(velmor::qrencode INTERFACE IMPORTED)
target_link_libraries(velmor::qrencode INTERFACE PkgConfig::QRENCODE)

# cpp-httplib (the system build); tests and tools use it for local servers.
add_library(velmor::httplib INTERFACE IMPORTED)
target_link_libraries(velmor::httplib INTERFACE PkgConfig::HTTPLIB)
target_link_libraries(velmor::httplib INTERFACE Threads::Threads OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB)

# SDL2 for the desktop window, sound output and microphone capture (velmor-shell --window).
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
add_library(velmor::sdl2 INTERFACE IMPORTED)
target_link_libraries(velmor::sdl2 INTERFACE PkgConfig::SDL2)
# The SDL layer only compiles against the headers: it loads the library when first needed.
add_library(velmor::sdl2_headers INTERFACE IMPORTED)
target_include_directories(velmor::sdl2_headers INTERFACE ${SDL2_INCLUDE_DIRS})
target_compile_options(velmor::sdl2_headers INTERFACE ${SDL2_CFLAGS_OTHER})
target_link_libraries(velmor::sdl2_headers INTERFACE ${CMAKE_DL_LIBS})

# Text (FreeType shapes through HarfBuzz, fonts found with fontconfig) and compositing (pixman)
# for the UI's software renderer.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
add_library(velmor::text INTERFACE IMPORTED)
target_link_libraries(velmor::text INTERFACE PkgConfig::FREETYPE PkgConfig::HARFBUZZ PkgConfig::FONTCONFIG)
add_library(velmor::pixman INTERFACE IMPORTED)
target_link_libraries(velmor::pixman INTERFACE PkgConfig::PIXMAN)
