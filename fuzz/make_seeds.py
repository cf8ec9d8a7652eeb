#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from real cases: commands
clients send, configurations integrators write, cached records."""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CODES = [100, 102, 106, 110, 206, 210, 310, 320, 801, 803, 0, 7, -1]
TAMPER = 16
ROUND_FIRST = 32


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


LONG_PAYLOAD = 255
DEEP = 1100  # past jsoncpp's stack limit of 1000


def nested_arrays(depth, inner="1"):
    return "[" * depth + inner + "]" * depth


def nested_objects(depth, inner="1"):
    return '{"a":' * depth + inner + "}" * depth


def op(code, payload=b"", out_size=4, flags=0, echo=None):
    data = bytes([CODES.index(code), flags]) + struct.pack("<h", out_size)
    if len(payload) >= LONG_PAYLOAD:
        data += bytes([LONG_PAYLOAD]) + struct.pack("<H", len(payload))
    else:
        data += bytes([len(payload)])
    data += payload
    if echo is not None:
        data += struct.pack("<HH", *echo)
    return data


def words(*values):
    return struct.pack("<%dH" % len(values), *values)


def commands():
    scheme1, scheme2 = b"\x00", b"\x01"
    cases = {
        "unit_on": scheme1 + op(100) + op(0),
        "unit_off_small_out": scheme1 + op(102, out_size=2) + op(0),
        "return_temp_23": scheme2 + op(106, words(23)) + op(0),
        "return_temp_wrong_echo": scheme2 + op(106, words(23), flags=TAMPER, echo=(231, 0)),
        "humidity_too_large": scheme2 + op(110, words(7000)) + op(0),
        "register_500_42": scheme2 + op(206, words(500, 42)) + op(0),
        "registers_500": scheme2 + op(210, words(500, 1, 2, 3)) + op(0),
        "registers_odd_length": scheme2 + op(210, words(500, 1, 2, 3) + b"\x01"),
        "set_point_by_signal": scheme2
        + op(310, json.dumps({"signal_id": "150800310010", "SetValue": "23.5"}).encode()),
        "set_point_negative": scheme2
        + op(310, json.dumps({"signal_id": "150800340010", "SetValue": "-5"}).encode()),
        "set_point_not_json": scheme2 + op(310, b"abc"),
        "set_point_typo": scheme2
        + op(310, json.dumps({"signal_id": "150800310010", "SetValue": "0x16"}).encode())
        + op(310, json.dumps({"signal_id": "150800340010", "SetValue": "２３"}).encode())
        + op(0),
        "set_point_long_digits": scheme2
        + op(310, json.dumps({"signal_id": "150800310010", "SetValue": "2" * 3000}).encode()),
        "set_point_deep": scheme2 + op(310, nested_arrays(DEEP).encode()),
        "set_point_nested_value": scheme2
        + op(310, ('{"signal_id":"150800310010","SetValue":' + nested_arrays(900) + "}").encode()),
        "switch_json_deep": scheme2 + op(320, nested_objects(DEEP).encode()),
        "switch_bare_id": scheme1 + op(320, b"601500201001"),
        "switch_bare_id_newline": scheme1 + op(320, b"601500201001\n"),
        "switch_json": scheme2 + op(320, json.dumps({"signal_id": "140800300010"}).encode()),
        "switch_json_array": scheme2 + op(320, b'{"signal_id":[1,2]}'),
        "snapshot_text": scheme1 + op(801, out_size=4000, flags=ROUND_FIRST) + op(801, out_size=10),
        "snapshot_object": scheme1 + op(803, out_size=8, flags=ROUND_FIRST) + op(803, out_size=3),
    }
    for name, data in cases.items():
        write("device_io_control_fuzzer", name, data)


def configurations():
    cases = {
        "empty": {},
        "scheme_2_number": {"appSetting": {"b_mode": 2}},
        "scheme_text": {"appSetting": {"b_mode": " 3xyz"}},
        "scheme_3_references": {
            "appSetting": {"b_mode": "3"},
            "thresholdSetting": {
                "k1": {"SignalName": "Fan", "NMAlarmID": "A1", "ID": "B2", "SignalNumber": 3},
                "k2": {"SignalName": "Pump"},
                "k3": 7,
            },
        },
        "scheme_3_array": {"appSetting": {"b_mode": 3}, "thresholdSetting": [1, 2]},
        "b_mode_object": {"appSetting": {"b_mode": {"x": 1}}},
        "b_mode_long": {"appSetting": {"b_mode": "99999999999999999999"}},
        "app_setting_text": {"appSetting": "3"},
    }
    for name, config in cases.items():
        write("init_setting_fuzzer", name, json.dumps(config, ensure_ascii=False).encode())
    # Nested as deep as jsoncpp lets through, and deeper.
    write("init_setting_fuzzer", "threshold_setting_deep",
          ('{"appSetting":{"b_mode":3},"thresholdSetting":{"k1":' + nested_objects(990) + "}}")
          .encode())
    write("init_setting_fuzzer", "deep_arrays", nested_arrays(DEEP).encode())


def records():
    record = bytearray(281)
    struct.pack_into("<I", record, 0, 12)
    record[4:16] = bytes([1] * 12)
    struct.pack_into("<HH", record, 16, 0x0102, 0x0304)
    record[38 + 19] = 1
    struct.pack_into("<HBBBBB", record, 274, 2024, 3, 5, 9, 7, 2)
    write("load_from_cache_fuzzer", "record_bytes", b"\x00" + bytes(record))
    write("load_from_cache_fuzzer", "record_string", b"\x01" + bytes(record))
    write("load_from_cache_fuzzer", "short_280", b"\x00" + bytes(record[:280]))
    write("load_from_cache_fuzzer", "long_282", b"\x00" + bytes(record) + b"\x00")
    write("load_from_cache_fuzzer", "null_281", b"\x02" + bytes(record))


def host_options():
    cases = {
        "simulate_rounds": (["--rounds", "3", "--interval", "0"], None),
        "commands": (["--command", "106:words:25", "--command", "320:text:601500201001",
                      "--command", "0"], None),
        "bad_command": (["--command", "106:words:70000"], None),
        "tcp": (["--tcp", "127.0.0.1:1502", "--slave", "1"], None),
        "serial": (["--serial", "/dev/ttyUSB0", "--baud", "9600", "--parity", "E"], None),
        "faults": (["--simulate", "--fault-no-answer", "0.1", "--fault-bad-crc", "0.05",
                    "--seed", "7", "--alarm", "19"], None),
        "config_scheme3": (["--rounds", "1"], {
            "appSetting": {"b_mode": "3"},
            "thresholdSetting": {"k1": {"SignalName": "Fan"}},
            "host": {"communicationLostAfter": 2}}),
        "config_bad_lost": (["--rounds", "1"], {"host": {"communicationLostAfter": 0}}),
    }
    for name, (args, config) in cases.items():
        data = "\0".join(args).encode()
        if config is not None:
            data += b"\0\0" + json.dumps(config).encode()
        write("host_options_fuzzer", name, data)
    # Configuration texts as people get them wrong: nested too deep, with
    # trailing text, a trailing comma or a comment.
    texts = {
        "config_deep_objects": '{"host":' + nested_objects(DEEP) + "}",
        "config_deep_arrays": '{"host":' + nested_arrays(DEEP) + "}",
        "config_trailing_text": '{"host": {"communicationLostAfter": 2}} x',
        "config_trailing_comma": '{"host": {"communicationLostAfter": 2,}}',
        "config_comment": '// unit 1\n{"host": {"communicationLostAfter": 2}}',
    }
    for name, text in texts.items():
        write("host_options_fuzzer", name, b"--rounds\x001\x00\x00" + text.encode())


def crc16(frame):
    crc = 0xFFFF
    for byte in frame:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return frame + struct.pack("<H", crc)


def link_answers():
    unit, tid = 0x11, 0x0102
    read, write_bit, write_reg, write_regs = 1 << 1, 2 << 1, 3 << 1, 4 << 1
    tcp, late = 1, 0x10

    def mbap(transaction, pdu, unit_id=unit):
        return struct.pack(">HHHB", transaction, 0, len(pdu) + 1, unit_id) + pdu

    two = bytes([0x03, 4, 0x12, 0x34, 0x56, 0x78])
    cases = {
        # choice, count byte (1 + n % 40 values), read size (0: all at once), bytes
        "rtu_registers": (read, 1, 0, crc16(bytes([unit]) + two)),
        "rtu_registers_bytewise": (read, 1, 1, crc16(bytes([unit]) + two)),
        "rtu_other_slave_first": (read, 1, 0, crc16(bytes([unit + 1]) + two) + crc16(bytes([unit]) + two)),
        "rtu_bad_crc": (read, 1, 0, bytes([unit]) + two + b"\x00\x00"),
        "rtu_coils": (0, 9, 0, crc16(bytes([unit, 0x01, 2, 0xA5, 0x02]))),
        "rtu_exception": (read, 1, 0, crc16(bytes([unit, 0x83, 0x02]))),
        "rtu_coil_echo": (write_bit, 1, 0, crc16(bytes([unit, 0x05, 0x01, 0x00, 0xFF, 0x00]))),
        "tcp_registers": (read | tcp, 1, 0, mbap(tid, two)),
        "tcp_stranger_then_answer": (read | tcp, 1, 5, mbap(tid + 7, two) + mbap(tid, two)),
        "tcp_late_then_answer": (read | tcp | late, 1, 0, mbap(tid - 1, two) + mbap(tid, two)),
        "tcp_other_unit": (read | tcp, 1, 0, mbap(tid, two, unit + 1)),
        "tcp_register_echo": (write_reg | tcp, 1, 0, mbap(tid, bytes([0x06, 0x01, 0x00, 0x01, 0x01]))),
        "tcp_registers_echo": (write_regs | tcp, 2, 0, mbap(tid, bytes([0x10, 0x01, 0x00, 0x00, 0x03]))),
    }
    for name, (choice, count, cut, stream) in cases.items():
        write("link_answer_fuzzer", name, bytes([choice, count, cut]) + stream)


def site_files():
    example = {
        "name": "room-a", "history": "room-a.db", "events": "room-a.jsonl", "interval": 1,
        "buses": [
            {"name": "rs485-1", "serial": "/dev/ttyUSB0", "baud": 9600, "parity": "N",
             "dataBits": 8, "stopBits": 1, "timeoutMs": 500,
             "units": [{"dataId": 1, "slave": 1, "plugin": "ventorq.so", "interval": 1,
                        "config": {"appSetting": {"b_mode": "1"},
                                   "host": {"communicationLostAfter": 2}}},
                       {"dataId": 2, "slave": 2, "config": "unit2.json"}]},
            {"name": "gateway", "tcp": "192.0.2.10:502", "units": [{"dataId": 3, "slave": 0}]},
            {"name": "bench",
             "simulate": {"slaves": [1, 2, {"slave": 3, "alarms": [19], "faults": {"noAnswer": 1}}],
                          "lineRate": True, "seed": 7,
                          "faults": {"noAnswer": 0, "badCrc": 0, "exception": 0, "wrongEcho": 0,
                                     "delayMs": 0},
                          "alarms": []},
             "units": [{"dataId": 4, "slave": 1}, {"dataId": 5, "slave": 2}]},
        ],
    }
    cases = {
        "example": example,
        "minimal_simulate": {"buses": [{"simulate": {}, "units": [{"dataId": 1}]}]},
        "duplicates": {"buses": [
            {"name": "a", "serial": "/dev/ttyS0", "units": [{"dataId": 4}, {"dataId": 4}]},
            {"name": "a", "tcp": "h:70000", "baud": 9600, "units": [{"dataId": 4, "slave": 256}]}]},
        "wrong_types": {"name": 5, "interval": "1", "buses": [
            {"serial": "/dev/ttyS0", "tcp": "h:502", "baud": 1.5, "units": [{"dataId": 1e3}]},
            {"units": {}}, {"simulate": {"slaves": ["x", {"faults": {"noAnswer": 2}}]},
                            "units": [5]}]},
    }
    for name, site in cases.items():
        write("site_file_fuzzer", name, json.dumps(site, ensure_ascii=False, indent=1).encode())
    write("site_file_fuzzer", "deep_config",
          ('{"buses":[{"simulate":{},"units":[{"dataId":1,"config":{"a":' + nested_objects(70)
           + "}}]}]}").encode())


def http_requests():
    # First byte: 0 a command body, 1 + 3 * GIVEN a span (GIVEN bit 0: from,
    # bit 1: to; "FROM\nTO"), 2 a data id.
    bodies = {
        "unit_on": {"code": 100},
        "return_temp_22": {"code": 106, "words": [22]},
        "registers": {"code": 210, "words": [500, 1, 2, 65535]},
        "set_point_text": {"code": 310, "text": '{"signal_id":"150800310010","SetValue":"23"}'},
        "words_and_text": {"code": 106, "words": [22], "text": "22"},
    }
    for name, body in bodies.items():
        write("http_request_fuzzer", "body_" + name,
              b"\x00" + json.dumps(body, ensure_ascii=False).encode())
    write("http_request_fuzzer", "body_not_json", b"\x00{\"code\": 106,")
    write("http_request_fuzzer", "span_epochs", b"\x0a1797426400\n1797430000")
    write("http_request_fuzzer", "span_local", b"\x0a2026-12-16 12:00:00\n2026-12-16 13:00:00")
    write("http_request_fuzzer", "span_to_only", b"\x07\n2026-12-16 13:00:00")
    write("http_request_fuzzer", "span_feb_30", b"\x0a2026-02-30 00:00:00\n1797430000")
    write("http_request_fuzzer", "span_iso_utc_and_offset",
          b"\x0a2026-12-16T12:00:00.250Z\n2026-12-16T14:00:00+01:00")
    write("http_request_fuzzer", "span_iso_local_and_blank_offset",
          b"\x0a2026-12-16T12:00\n2026-12-16T14:00:00 0100")
    write("http_request_fuzzer", "data_id", b"\x024294967295")


def mqtt_commands():
    # The payload as published on BASE/ID/command.
    payloads = {
        "set_point_with_id": {"code": 106, "words": [22], "id": "set-22"},
        "unit_on_number_id": {"code": 100, "id": 7},
        "humidity_large_id": {"code": 110, "words": [55], "id": 18446744073709551615},
        "set_point_text": {"code": 310, "text": '{"signal_id":"150800310010","SetValue":"23"}',
                           "id": "t"},
        "id_array": {"code": 106, "words": [22], "id": [1]},
        "id_fraction": {"code": 100, "id": 7.5},
        "unknown_member": {"code": 106, "words": [22], "value": 22, "id": "a1"},
    }
    for name, payload in payloads.items():
        write("mqtt_command_fuzzer", name, json.dumps(payload, ensure_ascii=False).encode())
    write("mqtt_command_fuzzer", "comment", b'{"code": 106, "words": [22] /* c */, "id": "c"}')
    write("mqtt_command_fuzzer", "not_json", b'{"code": 106, "id": "x",')
    write("mqtt_command_fuzzer", "deep_id",
          ('{"code": 100, "id": ' + nested_objects(DEEP) + "}").encode())
    write("mqtt_command_fuzzer", "oversize",
          ('{"code": 100, "id": "big", "text": "' + "x" * 4096 + '"}').encode())


def modbus_requests():
    """A client's bytes to the host's Modbus server: reads of each table,
    writes, pipelined requests, a frame cut short, a foreign protocol id."""
    def frame(unit, pdu, transaction=1):
        return struct.pack(">HHHB", transaction, 0, len(pdu) + 1, unit) + pdu
    allowed_writer_ok = 1 | 2 | 4 | (1 << 3) | 0x20
    cases = {
        "read_inputs": frame(1, struct.pack(">BHH", 4, 0, 35)),
        "read_alarms": frame(1, struct.pack(">BHH", 2, 0, 110)),
        "read_holding": frame(1, struct.pack(">BHH", 3, 0, 2)),
        "write_set_point": frame(1, struct.pack(">BHH", 6, 0, 250)),
        "write_multiple": frame(1, struct.pack(">BHHBH", 16, 1, 1, 2, 500)),
        "switch": frame(1, struct.pack(">BHH", 5, 0, 0xFF00)),
        "pipelined": frame(1, struct.pack(">BHH", 4, 0, 2)) + frame(2, struct.pack(">BHH", 1, 0, 1), 2),
        "cut_short": frame(1, struct.pack(">BHH", 4, 0, 2))[:9],
        "protocol_one": struct.pack(">HHHB", 1, 1, 6, 1) + struct.pack(">BHH", 4, 0, 2),
        "unknown_function": frame(1, bytes([0x2B, 0x0E, 1, 0])),
    }
    for name, data in cases.items():
        write("modbus_request_fuzzer", name, bytes([allowed_writer_ok]) + data)


if __name__ == "__main__":
    commands()
    configurations()
    records()
    host_options()
    link_answers()
    site_files()
    http_requests()
    mqtt_commands()
    modbus_requests()
