-- Destroys the application's music and voice sources, then goes on using the application's
-- music and voice calls and reading the two members every frame.
frames = 0
readErrors = {}
function Main()
    local app = GameApplication.Instance
    app.musicSource:Destroy()
    app.voiceSource:Destroy()
end
UpdateBeat:Add(function()
    frames = frames + 1
    local app = GameApplication.Instance
    app:PlayMuisc("music/theme")
    app:PlayVoice(nil)
    app.MusicValue = 40 + frames
    app.StopMusic = frames % 2
    for _, member in ipairs({ "musicSource", "voiceSource" }) do
        local ok, err = pcall(function() return app[member] end)
        if not ok then readErrors[#readErrors + 1] = err end
    end
end)
function OnApplicationQuit() end
