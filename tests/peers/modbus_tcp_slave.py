#!/usr/bin/python3
"""A Modbus TCP slave that is not ours (Debian's pymodbus), for checking our
host against an independent peer. It holds a fixed pattern from address 0:
coil a is on when a % 3 == 0, holding register a holds (7a + 3) mod 65536.

    modbus_tcp_slave.py PORT
"""
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartTcpServer

SIZE = 1000


def main():
    port = int(sys.argv[1])
    logging.basicConfig(level=logging.ERROR)
    coils = ModbusSequentialDataBlock(0, [a % 3 == 0 for a in range(SIZE)])
    registers = ModbusSequentialDataBlock(0, [(7 * a + 3) & 0xFFFF for a in range(SIZE)])
    unit = ModbusSlaveContext(co=coils, hr=registers, zero_mode=True)
    StartTcpServer(context=ModbusServerContext(slaves=unit, single=True),
                   address=("127.0.0.1", port))


if __name__ == "__main__":
    main()
