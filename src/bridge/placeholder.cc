// Anchor until the bridge sources land; removed then.
