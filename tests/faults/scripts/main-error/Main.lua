-- Main fails two calls deep.
local function deal(cards)
    local count = cards.count + 1
    return count
end
local function openTable()
    local dealt = deal(nil)
    return dealt
end
function Main()
    openTable()
    afterOpen = true
end
function OnApplicationQuit() end
