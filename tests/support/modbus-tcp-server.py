#!/usr/bin/python3
"""An independent Modbus TCP server for the tests: pymodbus (Debian 12's
python3-pymodbus, 3.0) on 127.0.0.1, serving the holding registers of the
units named on the command line, as modules behind a gateway would be.

    modbus-tcp-server.py PORT UNIT=REG:VALUE,VALUE,...[;REG:...] ...

REG and VALUE are decimal; a value is a signed 16-bit register. Every
register not given reads 0. Each write is told on standard output as
"write UNIT REG VALUE" (one line per register), and "ready" once it listens.
A unit not named gets no answer: pymodbus drops requests to units it lacks.
"""
import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncTcpServer


class TellingBlock(ModbusSequentialDataBlock):
    def __init__(self, unit, values):
        super().__init__(0, values)
        self.unit = unit

    def setValues(self, address, values):  # pylint: disable=invalid-name
        super().setValues(address, values)
        values = values if isinstance(values, list) else [values]
        for i, value in enumerate(values):
            print(f"write {self.unit} {address + i} {value}", flush=True)


def unit_context(text):
    unit, _, spec = text.partition("=")
    registers = [0] * 1024
    for piece in filter(None, spec.split(";")):
        start, _, values = piece.partition(":")
        for i, value in enumerate(values.split(",")):
            registers[int(start) + i] = int(value) & 0xFFFF
    block = TellingBlock(int(unit), registers)
    # zero_mode: register n of a request is the block's n, not n + 1.
    return int(unit), ModbusSlaveContext(hr=block, zero_mode=True)


async def main():
    port = int(sys.argv[1])
    units = dict(unit_context(a) for a in sys.argv[2:])
    server = await StartAsyncTcpServer(
        context=ModbusServerContext(slaves=units, single=False),
        address=("127.0.0.1", port), defer_start=True, allow_reuse_address=True)
    started = asyncio.ensure_future(server.serve_forever())
    await server.serving
    print("ready", flush=True)
    await started


if __name__ == "__main__":
    asyncio.run(main())
