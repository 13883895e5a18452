float uBlurSize = 2.0;
