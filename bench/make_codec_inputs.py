#!/usr/bin/python3
"""Writes the codec benchmark inputs into a directory (default: bench-inputs in
the current directory), always the same bytes for the same seed:

  photo_4032x3024.jpg  photo-like 12-megapixel JPEG (quality 90, 4:2:0)
  photo_1024x1024.png  photo-like RGB PNG
  alpha_512x512.png    RGBA PNG with a soft alpha gradient
  tensor_1024x1024.raw 1x1024x1024x3 float32 values in -1..1 (little-endian),
                       the pixels of the PNG above, for the fpzip benchmark
  tensor_photo_1024x1024.raw   the same from the JPEG above resized (Lanczos)
  tensor_smooth_1024x1024.raw  the same from a smooth picture (gradients)
"""

import os
import sys

import numpy as np
from PIL import Image

SEED = 20240604


def photo(rng, width, height):
    """Smooth colour fields, mid-frequency texture and sensor-like noise."""
    out = np.zeros((height, width, 3), dtype=np.float32)
    for cells, amplitude in ((6, 90.0), (24, 40.0), (96, 18.0)):
        field = rng.uniform(-1.0, 1.0, size=(cells * height // width + 2, cells + 2, 3)).astype(np.float32)
        layer = np.stack(
            [np.asarray(Image.fromarray(field[:, :, c], mode="F").resize((width, height), Image.BICUBIC))
             for c in range(3)], axis=2)
        out += amplitude * layer
    out += 128.0
    out += rng.normal(0.0, 4.0, size=out.shape).astype(np.float32)
    return np.clip(out, 0, 255).astype(np.uint8)


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "bench-inputs"
    os.makedirs(directory, exist_ok=True)
    rng = np.random.default_rng(SEED)

    Image.fromarray(photo(rng, 4032, 3024)).save(
        os.path.join(directory, "photo_4032x3024.jpg"), quality=90, subsampling=2)

    square = photo(rng, 1024, 1024)
    Image.fromarray(square).save(os.path.join(directory, "photo_1024x1024.png"))
    tensor = square.astype(np.float32) * np.float32(2.0 / 255.0) - np.float32(1.0)
    tensor.astype("<f4").tofile(os.path.join(directory, "tensor_1024x1024.raw"))

    def save_tensor(pixels, name):
        values = pixels.astype(np.float32) * np.float32(2.0 / 255.0) - np.float32(1.0)
        values.astype("<f4").tofile(os.path.join(directory, name))

    resized = Image.open(os.path.join(directory, "photo_4032x3024.jpg")).convert("RGB").resize(
        (1024, 1024), Image.LANCZOS)
    save_tensor(np.asarray(resized), "tensor_photo_1024x1024.raw")
    y, x = np.mgrid[0:1024, 0:1024]
    smooth = np.stack([x * 255 // 1023, y * 255 // 1023, (x + y) * 255 // 2046], axis=-1)
    save_tensor(smooth, "tensor_smooth_1024x1024.raw")

    rgba = np.zeros((512, 512, 4), dtype=np.uint8)
    rgba[:, :, :3] = photo(rng, 512, 512)
    rgba[:, :, 3] = np.linspace(0, 255, 512, dtype=np.float32).astype(np.uint8)[None, :]
    Image.fromarray(rgba, mode="RGBA").save(os.path.join(directory, "alpha_512x512.png"))


if __name__ == "__main__":
    main()
