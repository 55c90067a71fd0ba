-- Frame times by screen: while the tour shows a screen, each frame's time (the time since the
-- frame before it) counts for that screen. With frames back to back (--fast) that is what a
-- whole frame costs, scripts included; at 60 frames a second the longest one tells whether a
-- frame was late.
--
--   frames.start()            once, before the first screen
--   frames.showing("lobby")   from the next frame on, frames count for the lobby (nil: none)
--   frames.report(print)      one line per screen, in the order they were first shown

local frames = {}

local order, stats, current, frameId = {}, {}, nil, nil

function frames.start()
    frameId = Engine.Frame.Add(function()
        local s = current and stats[current]
        if not s then
            return
        end
        local dt = Engine.Time.unscaledDeltaTime
        s.count = s.count + 1
        s.total = s.total + dt
        if dt > s.longest then
            s.longest = dt
        end
    end)
end

function frames.showing(name)
    current = name
    if name and not stats[name] then
        stats[name] = { count = 0, total = 0, longest = 0 }
        order[#order + 1] = name
    end
end

function frames.report(say)
    if frameId then
        Engine.Frame.Remove(frameId)
        frameId = nil
    end
    for _, name in ipairs(order) do
        local s = stats[name]
        if s.count > 0 and s.total > 0 then
            say(string.format("frames: %s: %d frames, %.1f a second, longest %.1f ms", name,
                              s.count, s.count / s.total, s.longest * 1000))
        end
    end
end

return frames
