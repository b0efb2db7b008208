-- comdireta: the fiscal printer's serial line in Wireshark and tshark.
--
-- Decodes the pcapng that comdireta-send, comdireta-monitor and
-- comdireta-sim write (--pcap) and that comdireta-trace converts from a
-- recorded trace: link type 147 (USER0), one packet a frame, ACK, NAK or run
-- of noise, its direction in the packet's flags (inbound: from the printer;
-- outbound: to it). Packets without a direction are the writing program's
-- own records (notes, exchanges, summaries), shown as such.
--
-- The line: a frame is STX, its text, ETX and one checksum byte, the sum of
-- the bytes before it (up to a zero byte) modulo 256. A command goes to the
-- printer, which answers ACK (taken) or NAK (send it again), works, and
-- sends its reply: "*15+0000" is the command's text, the sign (byte 5: "+",
-- "-", or "!" for a frame that tells a change of status) and the result
-- code (bytes 6 to 9). The program ACKs the reply.
--
-- Installed in Wireshark's global plugin folder it needs nothing set; to try
-- it on a file: tshark -r FILE -X lua_script:comdireta.lua

local proto = Proto("comdireta", "comdireta fiscal printer line")

local STX, ETX, ACK, NAK = 0x02, 0x03, 0x06, 0x15

local checksum_states = { [0] = "Bad", [1] = "Good", [2] = "Unverified" }

local f = {
    kind = ProtoField.string("comdireta.kind", "Kind"),
    direction = ProtoField.string("comdireta.direction", "Direction"),
    text = ProtoField.string("comdireta.text", "Text"),
    command = ProtoField.string("comdireta.command", "Command"),
    code = ProtoField.string("comdireta.code", "Result code"),
    status = ProtoField.string("comdireta.status", "Status"),
    checksum = ProtoField.uint8("comdireta.checksum", "Checksum", base.HEX),
    checksum_status = ProtoField.uint8("comdireta.checksum.status", "Checksum Status", base.DEC,
        checksum_states),
    response_in = ProtoField.framenum("comdireta.response_in", "Response in", base.NONE,
        frametype.RESPONSE),
    request_in = ProtoField.framenum("comdireta.request_in", "Request in", base.NONE,
        frametype.REQUEST),
    ack_time = ProtoField.double("comdireta.ack_time", "ACK time (s)"),
    work_time = ProtoField.double("comdireta.work_time", "Working time (s)"),
    time = ProtoField.double("comdireta.time", "Time to reply (s)"),
    resend = ProtoField.bool("comdireta.resend", "Sent again after a NAK"),
    record = ProtoField.string("comdireta.record", "Record"),
    reassembled_in = ProtoField.framenum("comdireta.reassembled_in", "Frame completed in"),
}
proto.fields = {
    f.kind, f.direction, f.text, f.command, f.code, f.status, f.checksum, f.checksum_status,
    f.response_in, f.request_in, f.ack_time, f.work_time, f.time, f.resend, f.record,
    f.reassembled_in,
}

local bad_checksum = ProtoExpert.new("comdireta.checksum.bad", "Bad checksum",
    expert.group.CHECKSUM, expert.severity.ERROR)
local nak_expert = ProtoExpert.new("comdireta.nak", "NAK: the frame is to be sent again",
    expert.group.SEQUENCE, expert.severity.WARN)
local noise_expert = ProtoExpert.new("comdireta.noise", "Bytes that are no frame",
    expert.group.PROTOCOL, expert.severity.WARN)
proto.experts = { bad_checksum, nak_expert, noise_expert }

local direction_field = Field.new("frame.packet_flags_direction")

-- What the first pass worked out, by frame number: Wireshark dissects each
-- packet again, in any order, whenever it is shown.
local seen = {}
-- The first pass's state: the command waiting for its answer and reply, the
-- start of a frame not yet complete in each direction.
local state

-- tshark's second pass (-2) comes after another init: what the first pass
-- learnt stays until a first pass starts again.
local function start_first_pass()
    seen = {}
    state = { pending = {}, last_command = nil, last_reply = nil, open = nil }
end

function proto.init()
    state = { pending = {}, last_command = nil, last_reply = nil, open = nil }
end

-- The bytes as the trace shows them: printable ASCII as it is, others \xhh.
local function shown(bytes)
    local out = {}
    for i = 1, #bytes do
        local b = bytes:byte(i)
        if b >= 0x20 and b < 0x7F and b ~= 0x5C then
            out[#out + 1] = string.char(b)
        elseif b == 0x5C then
            out[#out + 1] = "\\\\"
        else
            out[#out + 1] = string.format("\\x%02x", b)
        end
    end
    return table.concat(out)
end

local function checksum_of(bytes)
    local sum = 0
    for i = 1, math.min(#bytes, 2001) do
        local b = bytes:byte(i)
        if b == 0 then
            break
        end
        sum = sum + b
    end
    return sum % 256
end

-- Cuts a run of bytes into frames, ACKs, NAKs and noise; a frame not yet
-- complete at the end is returned as the rest.
local function cut(bytes)
    local items, i = {}, 1
    local noise_start = nil
    local function end_noise(upto)
        if noise_start then
            items[#items + 1] = { kind = "noise", bytes = bytes:sub(noise_start, upto) }
            noise_start = nil
        end
    end
    while i <= #bytes do
        local b = bytes:byte(i)
        if b == ACK or b == NAK then
            end_noise(i - 1)
            items[#items + 1] = { kind = b == ACK and "ack" or "nak", bytes = string.char(b) }
            i = i + 1
        elseif b == STX then
            local etx = bytes:find(string.char(ETX), i + 1, true)
            if not etx then
                end_noise(i - 1)
                return items, bytes:sub(i)
            end
            if etx == #bytes then
                end_noise(i - 1)
                return items, bytes:sub(i)
            end
            end_noise(i - 1)
            items[#items + 1] = { kind = "frame", bytes = bytes:sub(i, etx + 1) }
            i = etx + 2
        else
            noise_start = noise_start or i
            i = i + 1
        end
    end
    end_noise(#bytes)
    return items, ""
end

-- The first pass: pairs commands with their answers and replies.
-- Seconds, to the microsecond the capture holds.
local function seconds(t)
    return math.floor(t * 1e6 + 0.5) / 1e6
end

local function track(number, time, dir, item)
    local info = {}
    local bytes = item.bytes
    if item.kind == "frame" then
        local text = bytes:sub(2, #bytes - 2)
        if dir == "to printer" then
            local last = state.last_command
            if last and last.text == text and last.naked then
                info.resend = true
            end
            state.last_command = { number = number, time = time, text = text, info = info }
            state.open = state.last_command
        else
            local last = state.last_reply
            if last and last.text == text and last.naked then
                info.resend = true
            end
            state.last_reply = { text = text }
            local sign = bytes:sub(5, 5)
            local open = state.open
            if open and sign ~= "!" then
                info.request_in = open.number
                info.time = seconds(time - open.time)
                if open.acked_at then
                    info.work_time = seconds(time - open.acked_at)
                end
                open.info.response_in = number
                state.open = nil
            end
        end
    elseif item.kind == "ack" or item.kind == "nak" then
        if dir == "to printer" and item.kind == "nak" and state.last_reply then
            state.last_reply.naked = true
        end
        local open = state.open
        if dir == "from printer" and open and not open.answered then
            open.answered = true
            info.request_in = open.number
            info.ack_time = seconds(time - open.time)
            open.info.ack_time = info.ack_time
            open.info.answer = item.kind == "ack" and "ACK" or "NAK"
            if item.kind == "ack" then
                open.acked_at = time
            else
                open.naked = true
                state.open = nil
            end
        end
    end
    return info
end

local function show_item(tree, tvb_range, item, dir, info, pinfo)
    local bytes = item.bytes
    local sub = tree:add(proto, tvb_range)
    sub:add(f.kind, item.kind)
    if dir then
        sub:add(f.direction, dir)
    end
    local words
    if item.kind == "frame" then
        local text = bytes:sub(2, #bytes - 2)
        sub:add(f.text, shown(text))
        local want = checksum_of(bytes:sub(1, #bytes - 1))
        local got = bytes:byte(#bytes)
        sub:add(f.checksum, got)
        local good = want == got
        local status = sub:add(f.checksum_status, good and 1 or 0)
        if not good then
            status:add_proto_expert_info(bad_checksum,
                string.format("Bad checksum: 0x%02x, expected 0x%02x", got, want))
        end
        if dir == "to printer" then
            sub:add(f.command, shown(text))
            words = shown(text)
            if info.resend then
                sub:add(f.resend, true)
                words = words .. " (resent)"
            end
        else
            local sign = bytes:sub(5, 5)
            if sign == "!" then
                sub:add(f.status, shown(text))
                words = "status " .. shown(text)
            else
                local code = bytes:sub(6, 9)
                if #text >= 8 then
                    sub:add(f.code, shown(code))
                end
                words = "reply " .. shown(text:sub(4))
            end
            if info.resend then
                sub:add(f.resend, true)
                words = words .. " (resent)"
            end
        end
        if not good then
            words = words .. " bad checksum"
        end
        if info.answer then
            words = words .. " → " .. info.answer
        end
    elseif item.kind == "ack" then
        words = "ACK"
    elseif item.kind == "nak" then
        words = "NAK"
        sub:add_proto_expert_info(nak_expert)
    else
        words = "noise \"" .. shown(bytes) .. "\""
        sub:add_proto_expert_info(noise_expert)
    end
    if info.request_in then
        sub:add(f.request_in, info.request_in)
    end
    if info.response_in then
        sub:add(f.response_in, info.response_in)
    end
    if info.ack_time then
        sub:add(f.ack_time, info.ack_time)
    end
    if info.work_time then
        sub:add(f.work_time, info.work_time)
    end
    if info.time then
        sub:add(f.time, info.time)
    end
    return words
end

function proto.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "comdireta"
    local flags = direction_field()
    local direction = flags and flags.value or 0
    local dir = nil
    if direction == 1 then
        dir = "from printer"
    elseif direction == 2 then
        dir = "to printer"
    end
    if not dir then
        -- One of the writing program's own records: its words.
        local text = tvb:raw()
        local sub = tree:add(proto, tvb())
        sub:add(f.kind, text:match("^(%S+)") or "record")
        sub:add(f.record, text)
        pinfo.cols.info = text
        return
    end

    local number = pinfo.number
    if not pinfo.visited and number == 1 then
        start_first_pass()
    end
    if not pinfo.visited then
        local pending = state.pending[dir] or ""
        local items, rest = cut(pending .. tvb:raw())
        local entry = { items = items, starts = #pending, infos = {} }
        for k, item in ipairs(items) do
            entry.infos[k] = track(number, pinfo.abs_ts, dir, item)
        end
        seen[number] = entry
        state.pending[dir] = rest
    end
    local entry = seen[number]
    if not entry then
        -- A second pass whose first one did not come here (tshark -2 reads
        -- the file without dissecting it unless a read filter, -R, asks):
        -- the packet on its own, without its exchange.
        local items = cut(tvb:raw())
        entry = { items = items, starts = 0, infos = {} }
        for k = 1, #items do
            entry.infos[k] = {}
        end
    end
    local all = {}
    local offset = -entry.starts
    for k, item in ipairs(entry.items) do
        local from = offset
        local len = #item.bytes
        offset = offset + len
        local range
        if from >= 0 then
            range = tvb(from, len)
        else
            -- Begun in an earlier packet: shown whole from its bytes here.
            local whole = ByteArray.new(item.bytes, true):tvb("Frame")
            range = whole()
        end
        local info = entry.infos[k]
        all[#all + 1] = show_item(tree, range, item, dir, info, pinfo)
    end
    if #entry.items == 0 then
        tree:add(proto, tvb()):add(f.kind, "partial")
        all[1] = "part of a frame"
    end
    pinfo.cols.info = table.concat(all, ", ")
end

DissectorTable.get("wtap_encap"):add(wtap.USER0, proto)
