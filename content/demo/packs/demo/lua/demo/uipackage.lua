-- Reads the header and the top-level texts and buttons of a UI package descriptor (the
-- "_fui.bytes" file the UI toolkit loads), so the lobby can be shown as lines of text on a
-- console. Big-endian numbers; strings are a 16-bit byte count and UTF-8 bytes.

local uipackage = {}

local function reader(bytes)
    local pos = 1
    local r = {}
    function r.bytes(n)
        if pos + n - 1 > #bytes then
            error("UI package ends early", 0)
        end
        local s = bytes:sub(pos, pos + n - 1)
        pos = pos + n
        return s
    end
    function r.u8() return r.bytes(1):byte() end
    function r.u16()
        local a, b = r.bytes(2):byte(1, 2)
        return a * 256 + b
    end
    function r.u32()
        local a, b, c, d = r.bytes(4):byte(1, 4)
        return ((a * 256 + b) * 256 + c) * 256 + d
    end
    function r.i32()
        local v = r.u32()
        return v >= 2147483648 and v - 4294967296 or v
    end
    function r.str() return r.bytes(r.u16()) end
    return r
end

local KINDS = { [0] = "graph", "text", "button", "progress", "list", "component", "image" }

local function readChild(r, version)
    local child = { kind = KINDS[r.u8()] or "?", name = r.str() }
    child.x, child.y, child.width, child.height = r.i32(), r.i32(), r.i32(), r.i32()
    r.u8() -- relations
    child.gear = r.str() -- shown only on some pages of this controller, when not empty
    child.gearPages = r.u32() -- bit n: page n
    if child.kind == "graph" then
        r.u32(); r.u32(); r.u8()
    elseif child.kind == "text" then
        child.text = r.str(); r.u32(); r.u8(); r.u8()
    elseif child.kind == "button" then
        child.text = r.str(); r.u32(); r.u32(); r.u32(); r.u8()
    elseif child.kind == "progress" then
        r.i32(); r.i32(); r.i32(); r.u32(); r.u32()
        if version >= 2 then
            r.u32(); r.u8() -- the percentage's colour and size
        end
    elseif child.kind == "image" and version >= 2 then
        r.u8() -- picture of the package or texture by asset path
        child.source = r.str()
        r.u8(); r.u16(); r.u16(); r.u16(); r.u16(); r.u32() -- fill, 9-slice, colour
    elseif child.kind == "list" then
        r.str(); r.i32()
    elseif child.kind == "component" then
        child.url = r.str()
    else
        error("unknown child kind in UI package", 0)
    end
    return child
end

-- { name = "Lobby", components = { { name, width, height, selected, children = {...} }, ... } }
function uipackage.read(bytes)
    local r = reader(bytes)
    if r.bytes(4) ~= "VUIP" then
        error("not a UI package", 0)
    end
    local package = { version = r.u16(), name = r.str(), components = {} }
    if package.version > 2 then
        error("UI package version " .. package.version .. " is newer than this reader", 0)
    end
    if package.version >= 2 then
        for _ = 1, r.u16() do
            r.str() -- a picture's name, then its bytes
            r.bytes(r.u32())
        end
    end
    for _ = 1, r.u16() do
        local c = { name = r.str(), children = {} }
        c.width, c.height = r.i32(), r.i32()
        r.u32() -- background
        if package.version >= 2 then
            r.u8() -- scale mode
        end
        c.selected = {} -- each controller's page at start, by name
        for _ = 1, r.u16() do
            local name = r.str()
            for _ = 1, r.u16() do r.str() end
            c.selected[name] = r.u16()
        end
        for _ = 1, r.u16() do
            c.children[#c.children + 1] = readChild(r, package.version)
        end
        package.components[#package.components + 1] = c
    end
    return package
end

-- Whether the child shows when the component starts: no gear, or its gear lets the page through.
function uipackage.shownAtStart(component, child)
    if child.gear == "" then
        return true
    end
    local page = component.selected[child.gear] or 0
    return math.floor(child.gearPages / 2 ^ page) % 2 == 1
end

return uipackage
