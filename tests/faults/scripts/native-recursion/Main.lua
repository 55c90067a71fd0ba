-- Recursion through a callback the shell calls at once: LocalAddress reports "no location" to
-- its callback before it returns, and the callback asks again.
depth = 0
function again()
    depth = depth + 1
    Game.Utils.LocalAddress(function() again() end)
end
function Main()
    again()
    afterMain = true
end
function OnApplicationQuit() end
