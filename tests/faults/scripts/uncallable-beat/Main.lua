-- Replaces the update beat with a plain table: nothing can call it.
UpdateBeat = {}
frames = 0
Engine.Frame.Add(function() frames = frames + 1 end)
function Main() end
function OnApplicationQuit() end
