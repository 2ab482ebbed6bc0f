"""One unwrapper per tree library; each module holds its own."""
