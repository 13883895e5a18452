vec2 uDirection = vec2(1.0, 0.0);
