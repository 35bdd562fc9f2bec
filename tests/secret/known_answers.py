#!/usr/bin/env python3
"""The share values of known_answer_test.cpp, computed with Python's integers.

    python3 tests/secret/known_answers.py            prints every vector's share values
    python3 tests/secret/known_answers.py --check tests/secret/known_answer_test.cpp
                                                      fails unless the test holds exactly them

Standard library only. Nothing here shares code with the component: the prime is the one
of RFC 2409's second Oakley group, rebuilt from its definition, and every choice of shares
the test reads is checked to give the secret back by exact Lagrange interpolation.
"""

import random
import re
import sys
from fractions import Fraction


def pi_times_power_of_two(bits):
    """floor(pi * 2**bits), from Machin's formula in fixed point with guard bits."""
    guard = 32
    one = 1 << (bits + guard)

    def arctan_inverse(n):
        total, term, k, sign = 0, one // n, 1, 1
        while term:
            total += sign * (term // k)
            term //= n * n
            k += 2
            sign = -sign
        return total

    return (4 * (4 * arctan_inverse(5) - arctan_inverse(239))) >> guard


# RFC 2409, 6.2: 2^1024 - 2^960 - 1 + 2^64 * { [2^894 pi] + 129093 }.
OAKLEY_PRIME = 2**1024 - 2**960 - 1 + 2**64 * (pi_times_power_of_two(894) + 129093)


def polynomial(secret, coefficients, modulus=None):
    """f(x) = S + c[0] x^(D-1) + ... + c[D-2] x, as the split writes it; reduced when asked."""
    s = int.from_bytes(secret, "big")

    def f(x):
        value = s
        for power, c in enumerate(reversed(coefficients), start=1):
            value += c * x**power
        return value % modulus if modulus else value

    return f


def modular_coefficients():
    # A fixed seed, so the "random" coefficients below the prime come out the same each run.
    draw = random.Random(7)
    return [draw.randrange(OAKLEY_PRIME), draw.randrange(OAKLEY_PRIME)]


# name, secret bytes, N, D, K, the polynomial, the indices with a value, the choices read.
VECTORS = [
    ("compatible", b"Hello, shares", 5, 3, 1, polynomial(b"Hello, shares", [600001, 999999]),
     range(1, 6), [[1, 2, 3], [1, 3, 5], [5, 4, 1], [2, 1, 4]]),
    ("modular", "模块秘密".encode("gbk"), 5, 3, 0,
     polynomial("模块秘密".encode("gbk"), modular_coefficients(), OAKLEY_PRIME),
     range(1, 6), [[1, 2, 3], [1, 3, 5], [4, 2, 5], [5, 3, 4]]),
    # Indices 13 apart: 9! * L_i(0) is no integer for them, 15! * L_i(0) is.
    ("spread", b"far apart", 16, 2, 0, polynomial(b"far apart", [1048575]),
     [1, 14, 16], [[1, 14], [14, 16], [16, 1]]),
]


def at_zero(points, modulus):
    """Lagrange interpolation at x = 0 with exact fractions, then modulo the prime."""
    total = Fraction(0)
    for i, (xi, yi) in enumerate(points):
        weight = Fraction(1)
        for j, (xj, _) in enumerate(points):
            if j != i:
                weight *= Fraction(xj, xj - xi)
        total += yi * weight
    return total.numerator * pow(total.denominator, -1, modulus) % modulus


def computed():
    """Each vector as the test holds it: values by index (None where unused) and choices."""
    result = {}
    for name, secret, n, d, k, f, indices, choices in VECTORS:
        values = [None] * n
        for x in indices:
            values[x - 1] = f(x)
            assert values[x - 1] < OAKLEY_PRIME
        for choice in choices:
            assert len(choice) == d
            got = at_zero([(x, values[x - 1]) for x in choice], OAKLEY_PRIME)
            assert got == int.from_bytes(secret, "big"), (name, choice)
        result[name] = (secret, n, d, k, values, choices)
    return result


def hex_or_none(value):
    return None if value is None else format(value, "x")


def c_string(escaped):
    """The bytes of a C string literal's contents (plain characters and \\x escapes)."""
    out = bytearray()
    for hex_digits, plain in re.findall(r"\\x([0-9a-fA-F]{2})|(.)", escaped, re.S):
        out += bytes([int(hex_digits, 16)]) if hex_digits else plain.encode("utf-8")
    return bytes(out)


def parse_table(source):
    """kVectors of the test file as nested lists: string literals (adjacent ones joined),
    integers, None for nullptr."""
    body = source[source.index("kVectors[] = {") + len("kVectors[] = "):]
    tokens = re.findall(r'"((?:[^"\\]|\\.)*)"|(\d+)|(nullptr)|([{},])', body)
    stack, current, last_was_string = [], None, False
    for string, number, null, punct in tokens:
        if punct == "{":
            stack.append(current)
            current = []
        elif punct == "}":
            done, current = current, stack.pop()
            if current is None:
                return done
            current.append(done)
        elif punct == ",":
            pass
        elif not number and not null:  # a string literal, perhaps empty
            if last_was_string:
                current[-1] += c_string(string)
            else:
                current.append(c_string(string))
            last_was_string = True
            continue
        elif number:
            current.append(int(number))
        elif null:
            current.append(None)
        last_was_string = False
    raise ValueError("kVectors has no end")


def check(test_file):
    with open(test_file, encoding="utf-8") as f:
        source = f.read()
    table = parse_table(source)
    expected = computed()
    problems = []
    prime = re.search(r"kOakleyPrimeHex\[\] =((?:\s*\"[0-9A-Fa-f]*\")+)", source)
    if not prime or int("".join(re.findall(r"[0-9A-Fa-f]+", prime.group(1))), 16) != OAKLEY_PRIME:
        problems.append("kOakleyPrimeHex is not the Oakley group 2 prime")
    names = [row[0].decode() for row in table]
    if names != list(expected):
        problems.append(f"vectors {names}, expected {list(expected)}")
    for row in table:
        name = row[0].decode()
        if name not in expected:
            continue
        secret, n, d, k, values, choices = expected[name]
        held_values = [None if v is None else v.decode() for v in row[5]]
        if row[1] != secret or row[2:5] != [n, d, k]:
            problems.append(f"{name}: secret or N, D, K differ")
        if held_values != [hex_or_none(v) for v in values]:
            problems.append(f"{name}: share values differ")
        if row[6] != choices:
            problems.append(f"{name}: choices differ")
    for p in problems:
        print(f"{test_file}: {p}", file=sys.stderr)
    if not problems:
        print(f"{test_file}: all {len(table)} vectors reproduced")
    return not problems


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        return 0 if check(argv[2]) else 1
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    print(f"prime {format(OAKLEY_PRIME, 'X')}")
    for name, (secret, n, d, k, values, choices) in computed().items():
        print(f"{name}: secret {secret.hex()}, N {n}, D {d}, K {k}, choices {choices}")
        for x, v in enumerate(values, start=1):
            if v is not None:
                print(f"  f({x}) = {hex_or_none(v)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
