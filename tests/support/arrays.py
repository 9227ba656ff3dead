"""The same array, laid out in memory in each way that a kernel must cope with."""

import numpy as np


def backwards_with_gaps(array):
    return np.repeat(array[::-1], 2, axis=0)[::-2]


def unaligned(array):
    return np.frombuffer(bytearray(1) + array.tobytes(), array.dtype, offset=1).reshape(array.shape)


def read_only(array):
    return np.frombuffer(array.tobytes(), array.dtype).reshape(array.shape)


def byte_swapped(array):
    return array.astype(array.dtype.newbyteorder())


LAYOUTS = [np.copy, np.asfortranarray, backwards_with_gaps, unaligned, read_only, byte_swapped]
