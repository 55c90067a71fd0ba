-- Keeps the music source after destroying it and calls its methods and reads it in later frames.
function Main()
    source = GameApplication.Instance.musicSource
    source:Destroy()
end
frames = 0
UpdateBeat:Add(function()
    frames = frames + 1
    if frames == 2 then
        playError = select(2, pcall(source.Play, source))
        volumeError = select(2, pcall(function() return source.volume end))
        shotError = select(2, pcall(source.PlayOneShot, source, nil, 1))
    end
end)
function OnApplicationQuit() end
