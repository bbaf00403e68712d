<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:msxsl="urn:schemas-microsoft-com:xslt" exclude-result-prefixes="msxsl">
  <xsl:variable name="frag"><v>1</v><v>2</v><v>3</v></xsl:variable>
  <xsl:template match="/">
    <sum><xsl:value-of select="sum(msxsl:node-set($frag)/v)"/></sum>
  </xsl:template>
</xsl:stylesheet>
