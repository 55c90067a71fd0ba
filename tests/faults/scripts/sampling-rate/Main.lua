-- Tries to change a constant of the voice class.
before = Voice.SamplingRate
writeOk, writeError = pcall(function() Voice.SamplingRate = 16000 end)
after = Voice.SamplingRate
function Main() end
function OnApplicationQuit() end
