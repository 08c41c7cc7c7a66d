// The graphemes addon decodes its tables with Buffer.from when Buffer exists
// and then reads the Buffer's whole ArrayBuffer, which for a small pooled
// Buffer starts elsewhere. Browsers take its other path; here, no pooling.
Buffer.poolSize = 0;
