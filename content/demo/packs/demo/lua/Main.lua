-- The demo game's entry point. The shell runs this file, then calls Main(). Everything here uses
-- only the script interface: GameApplication, velmor.loom.*, Voice, TakeScreenShot,
-- QRCodePicture, Game.Utils and the small Engine table.
--
-- Each step of the tour prints one line "demo: <step>: <what happened>". A step whose feature
-- this build of the shell does not have prints "skipped" with the reason. When the tour is over
-- the game restarts once (through the boot check, where the second boot finds everything cached;
-- in --scripts mode without it) and then quits by itself.

local steps = require("demo.steps")
local news = require("demo.news")
local uipackage = require("demo.uipackage")
local frames = require("demo.frames")
local cjson = require("cjson.safe")

local PACK = "base/demo"
local GROUP = "lobby"
-- Stored setting that survives RestartGame: 1 while the second boot is expected.
local RESTART_KEY = "demo_restarted"

local ctx = {}

local function app()
    return GameApplication.Instance
end

local function has(path)
    local t = _G
    for name in path:gmatch("[^.]+") do
        if type(t) ~= "table" and type(t) ~= "userdata" then
            return false
        end
        local ok, value = pcall(function() return t[name] end)
        if not ok or value == nil then
            return false
        end
        t = value
    end
    return true
end

local function fileSize(path)
    local f = io.open(path, "rb")
    if not f then
        return nil
    end
    local size = f:seek("end")
    f:close()
    return size
end

local function booted()
    local info = app().GameInfo
    return info ~= nil and info ~= ""
end

-- The init configuration the boot check fetched, with the demo's own entries.
local function demoConfig()
    local info = booted() and cjson.decode(app().GameInfo) or nil
    local demo = type(info) == "table" and type(info.demo) == "table" and info.demo or {}
    return {
        game_server = demo.game_server or os.getenv("VELMOR_DEMO_GAME_SERVER"),
        share_url = demo.share_url or os.getenv("VELMOR_DEMO_SHARE_URL"),
        step_seconds = demo.step_seconds or os.getenv("VELMOR_DEMO_STEP_SECONDS"),
    }
end

local function loadAsset(path, kind)
    if not has("velmor.loom.ResourcesManager") then
        steps.skip("velmor.loom.ResourcesManager is not in this build")
    end
    local asset = velmor.loom.ResourcesManager.LoadObjectByGroup(path, kind, GROUP)
    if asset == nil then
        error("no asset " .. path, 0)
    end
    return asset
end

---------------------------------------------------------------------------------------------
-- The tour, in order.

steps.add("boot", function()
    local how = booted() and "after the boot check" or "in --scripts development mode"
    return string.format("Main() ran %s, content %s, %s", how, news.version,
                         jit and jit.version or _VERSION)
end)

steps.add("versions", function()
    local content = Version.New(news.version)
    local info = booted() and cjson.decode(app().GameInfo) or nil
    local server = type(info) == "table" and type(info.Android) == "table" and info.Android.version
    if type(server) ~= "string" then
        return "content " .. content:ToString() .. ", no server version in --scripts mode"
    end
    local differs = content:ContainAll(Version.New(server))
    return string.format("content %s, server %s (revision %d): %s", content:ToString(), server,
                         Version.ReadVersion(server), differs and "they differ" or "up to date")
end)

steps.add("content", function()
    if has("velmor.loom.ResourcesManager") then
        velmor.loom.ResourcesManager.ReadAssetConfig(PACK)
    end
    local banner = loadAsset(PACK .. "/pictures/banner.png", Engine.Type.Texture)
    return string.format("pack %s indexed, banner.png is a %dx%d texture", PACK, banner.width,
                         banner.height)
end)

-- Seconds each screen of the tour stays up: 0 for tests, some when a person watches the window
-- (the init configuration's "demo" entry says).
local function pace()
    local config = demoConfig()
    return config and tonumber(config.step_seconds) or 0
end

local function readFile(path)
    local f = io.open(path, "rb")
    if not f then
        return nil
    end
    local bytes = f:read("*a")
    f:close()
    return bytes
end

local function writeFile(path, bytes)
    local f = assert(io.open(path, "wb"))
    f:write(bytes)
    f:close()
end

-- Takes a screenshot of what the screen shows now (screenshot.jpg). With a name the picture goes
-- to that file instead, and screenshot.jpg keeps what it held (the tour's own screenshot).
-- Returns the picture's path and size.
local function screenshot(copyName)
    local path = Engine.Application.persistentDataPath .. "/screenshot.jpg"
    local before = copyName and readFile(path)
    local taken = false
    TakeScreenShot.Take(function() taken = true end)
    steps.wait_until("the screenshot", function() return taken end)
    local size = fileSize(path)
    if not size then
        error("no " .. path, 0)
    end
    if copyName then
        local copy = Engine.Application.persistentDataPath .. "/" .. copyName
        writeFile(copy, readFile(path))
        if before then
            writeFile(path, before)
        end
        path = copy
    end
    return path, size
end

-- The lobby on the UI root, drawn from its package with the banner texture: what the window
-- shows and the screenshot step takes.
local function showLobby()
    if not has("UI.Package.AddPackage") then
        return
    end
    if not UI.Package.AddPackage(PACK .. "/ui/Lobby") then
        return
    end
    ctx.lobbyView = UI.Package.CreateObjectFromURL(ctx.lobby)
    if not ctx.lobbyView then
        return
    end
    UI.Root.Get():AddChild(ctx.lobbyView)
    ctx.lobbyView:GetChild("tex_news").text = news.headline
    frames.showing("lobby")
    steps.wait(pace())
end

steps.add("lobby", function()
    local asset = loadAsset(PACK .. "/ui/Lobby_fui.bytes", Engine.Type.TextAsset)
    local package = uipackage.read(asset.bytes)
    local screen = package.components[1]
    local shown = {}
    for _, child in ipairs(screen.children) do
        if not uipackage.shownAtStart(screen, child) then
            -- the tip's parts, shown by the tip step
        elseif child.name == "tex_news" then
            shown[#shown + 1] = news.headline
        elseif child.kind == "text" and child.name ~= "tex_ping" then
            shown[#shown + 1] = child.text
        elseif child.kind == "button" then
            shown[#shown + 1] = "[" .. child.text .. "]"
        end
    end
    ctx.lobby = string.format("ui://%s/%s", package.name, screen.name)
    showLobby()
    return string.format("%s %dx%d | %s", ctx.lobby, screen.width, screen.height,
                         table.concat(shown, " | "))
end)

-- A tip over the lobby, closed by its OK button the way a player closes it: the pointer goes
-- down on the button, the button shows pressed, the pointer comes up and the button's handler
-- runs. In a window the press goes through the window's own input, as a mouse press does.
local TIP_TEXT = "Welcome to the card room! Press OK to close this tip."

steps.add("tip", function()
    local view = ctx.lobbyView
    if not view then
        steps.skip("the lobby is not shown")
    end
    if not has("UI.Root.Get") then
        steps.skip("UI.Root is not in this build")
    end
    local tip = view:GetController("tip")
    local ok = view:GetChild("btn_ok")
    view:GetChild("tex_tip").text = TIP_TEXT
    local clickedAt
    ok:SetClick(function(context)
        local input = context.inputEvent
        clickedAt = string.format("%d,%d", math.floor(input.x + 0.5), math.floor(input.y + 0.5))
        steps.say("OK clicked at " .. clickedAt .. ": the tip closes")
        tip.selectedIndex = 0
        frames.showing("lobby")
    end)
    tip.selectedIndex = 1
    frames.showing("lobby with the tip")
    steps.wait(pace())
    if has("TakeScreenShot.Take") then
        screenshot("screenshot-tip.jpg")
    end
    local at = ok:LocalToRoot(ok.width / 2, ok.height / 2)
    local root = UI.Root.Get()
    local windowed = root:PointerDown(at[1], at[2])
    coroutine.yield() -- at least one frame shows the button pressed
    steps.wait(pace() / 4)
    root:PointerUp(at[1], at[2])
    steps.wait_until("the OK click", function() return clickedAt end)
    if tip.selectedIndex ~= 0 then
        error("the tip is still up after its OK", 0)
    end
    ok:SetClick(nil)
    steps.wait(pace() / 2)
    return string.format("raised over the lobby and closed by its OK, pressed at %s %s", clickedAt,
                         windowed and "through the window's input" or "straight to the UI (no window)")
end)

steps.add("music", function()
    local game = app()
    game:PlayMuisc(GROUP, PACK .. "/sounds/lobby.wav")
    -- The application's music step starts the source on the next frame.
    steps.wait_until("the music to start", function() return game.musicSource.isPlaying end)
    local clip = game.musicSource.clip
    return string.format("%s playing, %.1f s at %d Hz, music level %d", clip.name,
                         clip.samples / clip.frequency, clip.frequency, game.MusicValue)
end)

steps.add("sound", function()
    local game = app()
    game:PlaySound(GROUP, PACK .. "/sounds/click.wav")
    return string.format("click.wav played once at sound level %d", game.SoundValue)
end)

steps.add("connect", function()
    if not (velmor and velmor.loom and velmor.loom.LuaNetClient) then
        steps.skip("velmor.loom.LuaNetClient is not in this build")
    end
    local address = demoConfig().game_server
    if not address then
        steps.skip("no game server address in the init configuration")
    end
    local net = { events = {} }
    local client = velmor.loom.LuaNetClient.New(address, "demo", net)
    client:SetNetConnectListener(function(obj, code) obj.status = code end)
    client:SetNetEventListener(function(obj, cmd, json)
        obj.events[#obj.events + 1] = { cmd = cmd, json = json }
    end)
    client:SetCallBackListener(function(obj, cmd, result, text, callback)
        if callback then
            callback(cmd, result, text)
        end
    end)
    client:Connect()
    steps.wait_until("the connection", function() return net.status ~= nil end)
    if net.status ~= 0 then
        client:Destroy()
        error("connection status " .. tostring(net.status), 0)
    end
    ctx.net, ctx.client = net, client
    return "connected to the game server at " .. address .. " (through the loopback proxy)"
end)

-- Sends one request and waits for its answer: result code, parameters as JSON text.
local function request(cmd, params)
    local answer
    ctx.client:Send(cmd, cjson.encode(params), function(_, result, text)
        answer = { result = result, text = text }
    end)
    steps.wait_until("the answer to " .. cmd, function() return answer end)
    return answer.result, answer.text
end

steps.add("login", function()
    if not ctx.client then
        steps.skip("not connected")
    end
    local result, text = request("login", { user = "demo", nick = "Velmor Player" })
    if result ~= 0 then
        error("login result " .. tostring(result), 0)
    end
    local answer = cjson.decode(text or "") or {}
    return string.format("login answered: result %d, user %s", result, tostring(answer.user))
end)

steps.add("events", function()
    if not ctx.client then
        steps.skip("not connected")
    end
    local wanted = 3
    local result = request("push", { cmd = "table_update", count = wanted, p = { seat = 1 } })
    if result ~= 0 then
        error("push result " .. tostring(result), 0)
    end
    steps.wait_until("the server events", function() return #ctx.net.events >= wanted end)
    local first = ctx.net.events[1]
    return string.format("%d server events %s received, first with %s", #ctx.net.events,
                         first.cmd, tostring(first.json))
end)

steps.add("ping", function()
    if not ctx.client then
        steps.skip("not connected")
    end
    local INITIAL = 1000 -- what the adapter reports before the first pong
    local ok = pcall(steps.wait_until, "a ping", function()
        return ctx.client.AveragePingTime ~= INITIAL
    end, 8)
    if not ok then
        return "no pong measured yet (the first ping is still out)"
    end
    return string.format("average ping %d ms", ctx.client.AveragePingTime)
end)

steps.add("screenshot", function()
    if not has("TakeScreenShot.Take") then
        steps.skip("TakeScreenShot is not in this build")
    end
    local _, size = screenshot()
    return string.format("screenshot.jpg written, %d bytes", size)
end)

steps.add("qr code", function()
    if not has("QRCodePicture.GenerateQRcode") then
        steps.skip("QRCodePicture is not in this build")
    end
    local tex = QRCodePicture.GenerateQRcode("velmor://room/1001", 256, 256)
    if ctx.lobbyView then
        ctx.lobbyView:GetChild("img_qr"):ShowTexture(tex)
        frames.showing("lobby with the QR code")
        steps.wait(pace())
        if has("TakeScreenShot.Take") then
            screenshot("screenshot-qr.jpg")
        end
    end
    return string.format("QR code of velmor://room/1001 drawn into a %dx%d texture", tex.width,
                         tex.height)
end)

steps.add("share picture", function()
    if not has("QRCodePicture.Take") then
        steps.skip("QRCodePicture is not in this build")
    end
    local url = demoConfig().share_url
    if not url then
        steps.skip("no share-picture server in the init configuration")
    end
    local result
    QRCodePicture.Take(url, "Velmor Player", "1001", function(r) result = r end)
    steps.wait_until("the share picture", function() return result ~= nil end)
    local size = fileSize(Engine.Application.persistentDataPath .. "/qrcode1001.jpg")
    if not size then
        error("share picture not stored (result " .. tostring(result) .. ")", 0)
    end
    return string.format("qrcode1001.jpg stored, %d bytes", size)
end)

steps.add("local file", function()
    if not has("Game.Utils.SaveLocalFile") then
        steps.skip("Game.Utils is not in this build")
    end
    local text = "last lobby: " .. (ctx.lobby or "?")
    Game.Utils.SaveLocalFile("demo_notes", text)
    local back = Game.Utils.LoadLocalFile("demo_notes")
    if back ~= text then
        error("read back " .. tostring(back), 0)
    end
    return "UserData/demo_notes saved and read back"
end)

steps.add("location", function()
    if not has("Game.Utils.LocalAddress") then
        steps.skip("Game.Utils is not in this build")
    end
    if not Game.Utils.IsGPSEnable() then
        steps.skip("location services are off (set location in the settings file)")
    end
    local reading
    Game.Utils.LocalAddress(function(ok, latitude, longitude)
        reading = { ok = ok, latitude = latitude, longitude = longitude }
    end)
    steps.wait_until("the location", function() return reading end)
    if not reading.ok then
        error("no location reading", 0)
    end
    return string.format("at %.2f, %.2f", reading.latitude, reading.longitude)
end)

steps.add("voice", function()
    if not has("Voice.BeginRecord") then
        steps.skip("Voice is not in this build")
    end
    if (Voice.VoiceUpload or "") == "" and os.getenv("VELMOR_DEMO_VOICE_UPLOAD") then
        -- --scripts mode: no boot check set the addresses from the init configuration
        Voice.VoiceUpload = os.getenv("VELMOR_DEMO_VOICE_UPLOAD")
        Voice.VoiceDownload = os.getenv("VELMOR_DEMO_VOICE_DOWNLOAD") or ""
    end
    if (Voice.VoiceUpload or "") == "" then
        steps.skip("no voice server in the init configuration")
    end
    Voice.BeginRecord()
    steps.wait(1.5)
    local fileName
    if not Voice.EndRecord("desk1", "1001", function(name) fileName = name end) then
        steps.skip("no microphone (set microphone_wav in the settings file)")
    end
    steps.wait_until("the upload", function() return fileName end)
    local clip
    Voice.DownLoad(fileName, function(c) clip = c end)
    steps.wait_until("the download", function() return clip end)
    app():PlayVoice(clip)
    return string.format("recorded, uploaded as %s, downloaded back (%d samples at %d Hz), played",
                         fileName, clip.samples, clip.frequency)
end)

steps.add("disconnect", function()
    if not ctx.client then
        steps.skip("not connected")
    end
    ctx.client:Destroy()
    ctx.client = nil
    return "connection closed"
end)

---------------------------------------------------------------------------------------------
-- The host's contract.

local function finish(summary)
    steps.say(string.format("tour finished: %d ok, %d skipped, %d failed", summary.ok,
                            summary.skipped, summary.failed))
    frames.report(steps.say)
    Engine.Settings.SetInt(RESTART_KEY, 1)
    Engine.Settings.Save()
    DEMO_FIRST_STATE = true
    -- The restart shows the update screen behind everything: the lobby goes first.
    if ctx.lobbyView then
        ctx.lobbyView:Dispose()
        ctx.lobbyView = nil
    end
    if booted() then
        steps.say("restart: RestartGame, the boot check runs again")
    else
        steps.say("restart: RestartGame, a fresh Lua state without the boot check (--scripts mode)")
    end
    app():RestartGame()
end

local function secondBoot()
    Engine.Settings.SetInt(RESTART_KEY, 0)
    Engine.Settings.Save()
    -- Nothing of the first Lua state may survive the restart.
    if rawget(_G, "DEMO_FIRST_STATE") ~= nil then
        steps.say("restart: FAILED: a global of the first Lua state is still there")
    end
    if booted() then
        steps.say(string.format("restart: second boot reached Main() again, content %s, no update needed",
                                news.version))
    else
        steps.say(string.format("restart: second start reached Main() again, content %s", news.version))
    end
    steps.say("quit")
    Engine.Application.Quit()
end

function Main()
    if Engine.Settings.GetInt(RESTART_KEY, 0) == 1 then
        secondBoot()
        return
    end
    frames.start()
    steps.run(ctx, finish)
end

function OnApplicationPause()
    steps.say("paused")
end

function OnApplicationActive()
    steps.say("active again")
end

function OnApplicationQuit()
    steps.say("OnApplicationQuit: the Lua state closes")
end
