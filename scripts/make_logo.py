"""Draw the dashboard's logo (quorlin/dashboard/images/logo.jpg): a ring with a tick on a
rounded blue square. Run from the repository root to redraw it."""
import os

from PIL import Image, ImageDraw

SIZE = 128
SCALE = 4  # drawn large, then reduced, for smooth edges


def draw():
    big = SIZE * SCALE
    image = Image.new("RGB", (big, big), "white")
    pen = ImageDraw.Draw(image)
    pen.rounded_rectangle([0, 0, big - 1, big - 1], radius=28 * SCALE, fill=(33, 99, 186))
    margin = 22 * SCALE
    pen.ellipse([margin, margin, big - margin, big - margin], outline="white", width=12 * SCALE)
    # The ring's tail, and a tick inside it.
    pen.line([(84 * SCALE, 84 * SCALE), (108 * SCALE, 108 * SCALE)], fill="white", width=12 * SCALE)
    pen.line([(46 * SCALE, 66 * SCALE), (59 * SCALE, 79 * SCALE), (83 * SCALE, 52 * SCALE)],
             fill=(255, 196, 0), width=9 * SCALE, joint="curve")
    return image.resize((SIZE, SIZE), Image.LANCZOS)


if __name__ == "__main__":
    path = os.path.join("quorlin", "dashboard", "images", "logo.jpg")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    draw().save(path, "JPEG", quality=92)
    print(path)
